// Launches meeting at the instance socket, for real: a listening instance on this thread's main
// loop, later launches from other threads, and raw clients that misbehave.
#include "env_support.hpp"
#include "platform/instance_socket.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

namespace quornvale_desktop_lib::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = InstanceSocket::Args;

// Runs the main loop until `done` holds or the time is up.
template <class Pred>
bool iterate_until(Pred done, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A client of our own on the instance's socket.
int connect_raw(const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (folder / "instance.sock").string();
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class InstanceSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<InstanceSocket> serve() {
    auto claimed = InstanceSocket::claim(folder_.path());
    EXPECT_TRUE(claimed && *claimed);
    if (!claimed || !*claimed) return nullptr;
    (*claimed)->serve([this](Args args) { launches_.push_back(std::move(args)); });
    return std::move(*claimed);
  }

  // A later launch on a thread of its own, while this thread runs the main loop.
  Args hand_over(const Args& args) {
    auto later = std::async(std::launch::async, [&] { return InstanceSocket::claim_or_hand_over(folder_.path(), args); });
    const auto before = launches_.size();
    EXPECT_TRUE(iterate_until([&] { return later.wait_for(0s) == std::future_status::ready; }));
    auto result = later.get();
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result && !*result) << "handed over, not claimed";
    return launches_.size() > before ? launches_.back() : Args{"<nothing delivered>"};
  }

  testing::TempDir folder_;
  std::vector<Args> launches_;
};

TEST_F(InstanceSocketTest, ALaterLaunchHandsItsArgumentsOverAsTheyWere) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  const Args cases[] = {
      {"/usr/bin/quornvale-desktop", "--selftest", "7"},
      {"/p", "quornvale://connect?code=a b", "", "cl\xC3\xA9", std::string(60000, 'x')},
      {},
  };
  for (const auto& args : cases) EXPECT_EQ(hand_over(args), args);

  struct stat st{};
  ASSERT_EQ(::stat((folder_.path() / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceSocketTest, OneHolderAtATimeAndASocketLeftBehindIsTakenOver) {
  {
    const auto instance = serve();
    ASSERT_TRUE(instance);
    auto second = InstanceSocket::claim(folder_.path());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, nullptr) << "the lock is held";
  }
  // An instance that ended without tidying up: its socket is still there, nobody listens.
  const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (folder_.path() / "instance.sock").string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(dead);

  const auto instance = serve();
  ASSERT_TRUE(instance);
  EXPECT_EQ(hand_over({"/p", "again"}), (Args{"/p", "again"}));
}

TEST_F(InstanceSocketTest, ALaterLaunchTakesOverFromAHolderThatEnds) {
  // The lock is held and nobody listens (an instance starting or ending): the later launch keeps
  // trying, and becomes the instance once the lock is free.
  const int lock = ::open((folder_.path() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto later = std::async(std::launch::async, [&] { return InstanceSocket::claim_or_hand_over(folder_.path(), {"/p", "x"}); });
  std::this_thread::sleep_for(300ms);
  ::close(lock);  // the holder ended; the later launch becomes the instance
  ASSERT_TRUE(iterate_until([&] { return later.wait_for(0s) == std::future_status::ready; }));
  auto result = later.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(*result, nullptr);
}

TEST_F(InstanceSocketTest, MisbehavingClientsAreDroppedWithoutHoldingUpOthers) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  // Connected and silent: the next launch still gets through.
  const int silent = connect_raw(folder_.path());
  EXPECT_EQ(hand_over({"/p", "--selftest", "3"}), (Args{"/p", "--selftest", "3"}));

  // Too long, or not ending in NUL: dropped without an answer and without a launch.
  const std::string too_long(64 * 1024 + 1, 'x');
  for (const auto& message : {too_long, std::string("/p\0unterminated", 15)}) {
    const int fd = connect_raw(folder_.path());
    std::thread writer([&] {
      ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
    });
    char answer[4];
    ssize_t got = -1;
    ASSERT_TRUE(iterate_until([&] {
      got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
      return got >= 0 || errno != EAGAIN;
    }));
    writer.join();
    EXPECT_LE(got, 0) << "closed without an answer";
    ::close(fd);
  }
  EXPECT_EQ(launches_.size(), 1u);

  // The silent one is dropped once its time is up.
  char answer[4];
  EXPECT_TRUE(iterate_until([&] { return ::recv(silent, answer, sizeof answer, MSG_DONTWAIT) != -1 || errno != EAGAIN; }, 15s));
  ::close(silent);
}

}  // namespace
}  // namespace quornvale_desktop_lib::platform
