// The listener's bound on open connections, and the end of a stream's socket, with raw sockets
// against a trivial handler and session.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http_client.hpp"
#include "net/listener.hpp"
#include "raw_stream.hpp"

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

// A session whose end takes a while on the workers, as a recognizer's may while it waits for its
// decoder; the text "end" ends it.
class SlowToFinish : public net::StreamSession {
 public:
  explicit SlowToFinish(std::shared_future<void> go_on) : go_on_(std::move(go_on)) {}
  std::vector<std::string> audio(std::string_view) override { return {}; }
  std::vector<std::string> text(std::string_view message) override {
    ended_ = message == "end";
    return {};
  }
  bool ended() const override { return ended_; }
  void finished(std::string_view) override { go_on_.wait_for(10s); }

 private:
  std::shared_future<void> go_on_;
  bool ended_ = false;
};

// However a stream's socket ends, what the stream held (its place among the open streams) is let
// go of before the client can see the end: a client that saw it may open the next stream at once.
TEST(Listener, WhatAStreamHoldsIsLetGoOfBeforeItsClientSeesTheSocketEnd) {
  const struct {
    const char* name;
    bool service_closes;
    bool client_answers;
  } cases[] = {
      {"the client answers the service's close", true, true},
      {"the client never answers the service's close", true, false},
      {"the client closes", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> go_on;
    std::atomic<bool> held = false;
    net::Limits limits;
    limits.close_wait = 300ms;
    net::Listener listener;
    const auto port = *listener.serve_stream(
        "127.0.0.1", 0,
        [&](const net::Request&) {
          held = true;
          return net::Upgrade{std::make_unique<SlowToFinish>(go_on.get_future().share()), 101, {}, {},
                              std::shared_ptr<void>(nullptr, [&held](void*) { held = false; })};
        },
        limits);
    RawStream client(port, "key");
    ASSERT_TRUE(client.opened());
    if (c.service_closes) {
      ASSERT_TRUE(client.send_text("end"));
    }
    if (c.client_answers) {
      ASSERT_TRUE(client.send_close());
    }
    EXPECT_TRUE(client.hung_up_within(10s));
    EXPECT_FALSE(held) << "the socket ended before what the stream held was let go of";
    go_on.set_value();
  }
}

}  // namespace
}  // namespace quornvale_devservice
