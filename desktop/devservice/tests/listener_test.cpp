// The listener's bound on open connections, with raw sockets against a trivial handler.
#include <gtest/gtest.h>

#include <thread>

#include "http_client.hpp"
#include "net/listener.hpp"

namespace quornvale_devservice {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A kept-alive connection that had one request answered and now waits idle.
class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port) : fd_(connect_loopback(port)), port_(port) { answered_ = ask(); }
  ~IdleConnection() { ::close(fd_); }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  bool answered() const { return answered_; }

  // One more request on the same connection; false when it was closed or nothing came.
  bool ask() {
    if (!send_all(fd_, request_text({"GET", "/", {{"Connection", "keep-alive"}}}, port_))) return false;
    std::string reply;
    char buffer[4096];
    pollfd p{fd_, POLLIN, 0};
    while (reply.find("\r\n\r\nok") == std::string::npos) {
      if (::poll(&p, 1, 20000) <= 0) return false;
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whether the service hangs up within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    std::string ignored;
    return read_to_end(fd_, ignored, limit);
  }

 private:
  int fd_;
  std::uint16_t port_;
  bool answered_ = false;
};

TEST(Listener, AtItsBoundTheConnectionIdleLongestMakesRoom) {
  net::Listener listener({.connections = 3});
  const auto port = *listener.serve_http("127.0.0.1", 0, [](const net::Request&) {
    net::Response response;
    response.body = "ok";
    return response;
  });
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(port));
    ASSERT_TRUE(idle.back()->answered());
    std::this_thread::sleep_for(100ms);
  }

  // A fourth is served, and the first, idle longest, is closed for it; the others stay.
  EXPECT_EQ(send(port, {"GET", "/"}).body, "ok");
  EXPECT_TRUE(idle[0]->closed_within(10s));
  EXPECT_TRUE(idle[1]->ask());
  EXPECT_TRUE(idle[2]->ask());
}

}  // namespace
}  // namespace quornvale_devservice
