// Launches meeting at the instance folder, for real: a listening instance on this thread's main
// loop, later launches from other threads, raw clients that misbehave, and processes of another
// user (the tests run as root and fork children that drop to uid 65534).
#include "env_support.hpp"
#include "log.hpp"
#include "platform/instance_service.hpp"
#include "platform/instance_socket.hpp"
#include "stranger_support.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

namespace quornvale_desktop_lib::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = InstanceSocket::Args;
using testing::become_stranger;
using testing::Child;
using testing::stranger_instance;
using testing::unix_address;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
  const auto address = unix_address(folder / "instance.sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

// What the instance did with a raw client's connection so far: answered (the byte), closed, or
// nothing yet.
enum class Heard { nothing, closed, ready };
Heard heard(int fd) {
  char answer = 0;
  const auto got = ::recv(fd, &answer, 1, MSG_DONTWAIT);
  if (got < 0 && errno == EAGAIN) return Heard::nothing;
  return got == 1 && answer == hand_over::kReady ? Heard::ready : Heard::closed;
}

// Counts the log records that hold a text.
class LogCounter final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LogCounter(std::string text) : text_(std::move(text)) {}
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    count_ += std::string_view(msg.payload.data(), msg.payload.size()).find(text_) != std::string_view::npos;
  }
  void flush_() override {}

 private:
  std::string text_;
  int count_ = 0;
};

// Holds up the thread that logs a text until `released` holds, for at most a second: a busy
// machine's pause between two steps of the main loop, at the place a test chooses.
class LogStall final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogStall(std::string text, std::function<bool()> released) : text_(std::move(text)), released_(std::move(released)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).find(text_) == std::string_view::npos) return;
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (!released_() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  }
  void flush_() override {}

 private:
  std::string text_;
  std::function<bool()> released_;
};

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
  InstanceSocket::Launch launch(const Args& args) {
    auto later = std::async(std::launch::async, [&] { return InstanceSocket::claim_or_hand_over(folder_.path(), args); });
    EXPECT_TRUE(iterate_until([&] { return later.wait_for(0s) == std::future_status::ready; }, 15s));
    auto result = later.get();
    EXPECT_TRUE(result) << result.error().message();
    return result ? std::move(*result) : InstanceSocket::Launch{};
  }

  // A later launch that must be handed over: the arguments that reached the instance, which acted
  // on them before the launch ended.
  Args hand_over(const Args& args) {
    const auto before = launches_.size();
    const auto result = launch(args);
    EXPECT_FALSE(result.instance) << "claimed, not handed over";
    EXPECT_FALSE(result.not_served) << *result.not_served;
    EXPECT_EQ(launches_.size(), before + 1);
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
  const auto address = unix_address(folder_.path() / "instance.sock");
  ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(dead);

  const auto instance = serve();
  ASSERT_TRUE(instance);
  EXPECT_EQ(hand_over({"/p", "again"}), (Args{"/p", "again"}));
}

// Whatever is at the lock's or the socket's place and is not this user's own is named for what it
// is: in the log line of its replacement, and in a launch's answer when it refuses the socket.
TEST_F(InstanceSocketTest, ARefusedLockOrSocketIsNamedForWhatItIs) {
  const auto lock = folder_.path() / "instance.lock";
  const auto socket = folder_.path() / "instance.sock";
  const auto elsewhere = folder_.path() / "elsewhere";
  std::ofstream(elsewhere) << "kept";
  using Make = std::function<void(const fs::path&)>;
  const Make link = [&](const fs::path& at) { fs::create_symlink(elsewhere, at); };
  const Make file = [](const fs::path& at) { std::ofstream(at) << "x"; };
  const Make pipe = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  const Make strangers = [&](const fs::path& at) {
    file(at);
    ASSERT_EQ(::chown(at.c_str(), testing::kStranger, testing::kStranger), 0);
  };
  const Make strangers_socket = [](const fs::path& at) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = unix_address(at);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_EQ(::chown(at.c_str(), testing::kStranger, testing::kStranger), 0);
  };
  struct Case {
    const char* name;
    fs::path at;
    Make make;
    bool lock_held;  // a later launch meets it; else the launch that takes the lock replaces it
    std::string said;
  };
  const Case cases[] = {
      {"a link at the lock's place", lock, link, false, "instance.lock is a symlink; replaced"},
      {"a pipe at the lock's place", lock, pipe, false, "instance.lock is not a regular file; replaced"},
      {"another user's lock", lock, strangers, false, "instance.lock belongs to another user (uid 65534); replaced"},
      {"a link at the socket's place", socket, link, false, "instance.sock is a symlink; replaced"},
      {"a file at the socket's place", socket, file, false, "instance.sock is not a socket; replaced"},
      {"a link at the socket's place, the lock held", socket, link, true, "instance.sock is a symlink"},
      {"a file at the socket's place, the lock held", socket, file, true, "instance.sock is not a socket"},
      {"another user's socket, the lock held", socket, strangers_socket, true,
       "instance.sock belongs to another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(c.at);
    c.make(c.at);
    std::string said;
    if (c.lock_held) {
      const int holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
      const auto launched = InstanceSocket::claim_or_hand_over(folder_.path(), {"/p"});
      ::close(holder);
      said = !launched ? launched.error().message() : launched->not_served.value_or("<taken>");
    } else {
      const auto counter = std::make_shared<LogCounter>(c.said);
      quornvale_core::log::add_sink(counter);
      const auto claimed = InstanceSocket::claim(folder_.path());
      quornvale_core::log::remove_sink(counter);
      EXPECT_TRUE(claimed && *claimed);
      said = counter->count() == 1 ? c.said : "<not logged once>";
    }
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(read_text(elsewhere), "kept") << "changed through the link";
  }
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
  EXPECT_NE(result->instance, nullptr);
}

// A holder that never answers (its main loop stopped): the launch gives up within its bound and
// says so; the arguments are not acted on once the holder runs again.
TEST_F(InstanceSocketTest, ALaunchThatGaveUpIsNeverActedOn) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  const auto gave_up = InstanceSocket::claim_or_hand_over(folder_.path(), {"/p", "--selftest", "7"});
  ASSERT_TRUE(gave_up);
  EXPECT_FALSE(gave_up->instance);
  ASSERT_TRUE(gave_up->not_served);
  EXPECT_NE(gave_up->not_served->find("did not answer"), std::string::npos) << *gave_up->not_served;

  EXPECT_EQ(hand_over({"/p", "later"}), (Args{"/p", "later"}));
  EXPECT_EQ(launches_, (std::vector<Args>{{"/p", "later"}}));
}

// The instance's main loop stalls past the hand-over's bound just after it took the connection:
// in one turn it reads the message, answers ready and drops the hand-over as late, and the
// launcher's go comes before the drop. The launch must not count as taken unless the instance
// acted on it; here it tries again and is taken, once.
TEST_F(InstanceSocketTest, ALaunchDroppedLateIsNotReportedTaken) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  std::atomic<bool> ended = false;
  const auto stall = std::make_shared<LogStall>("did not hand over within", [&] { return ended.load(); });
  quornvale_core::log::add_sink(stall);
  const Args link{"/p", "quornvale://connect?code=ABCDE-FGHIJ"};
  auto later = std::async(std::launch::async, [&] {
    auto result = InstanceSocket::claim_or_hand_over(folder_.path(), link);
    ended = true;
    return result;
  });
  // The connection taken, then nothing until its time is up.
  ASSERT_TRUE(iterate_until([] { return g_main_context_iteration(nullptr, FALSE) == TRUE; }));
  std::this_thread::sleep_for(InstanceService::kHandOverLimit + 300ms);
  EXPECT_TRUE(iterate_until([&] { return later.wait_for(0s) == std::future_status::ready; }, 15s));
  quornvale_core::log::remove_sink(stall);
  const auto result = later.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->instance);
  EXPECT_FALSE(result->not_served) << *result->not_served;
  EXPECT_EQ(launches_, std::vector<Args>{link});
}

// A launcher that stopped waiting after its go (its time ran out while the instance was held up)
// reports failure: the instance, reading the go later, must not act on it.
TEST_F(InstanceSocketTest, AGoFromALaunchThatGaveUpIsNotActedOn) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  const auto counter = std::make_shared<LogCounter>("gave up before its arguments were taken");
  quornvale_core::log::add_sink(counter);
  const auto message = hand_over::encode({"/p", "--selftest", "7"});
  const std::pair<const char*, bool> cases[] = {{"its reading side shut", false}, {"closed", true}};
  int gave_up = 0;
  for (const auto& [name, closed] : cases) {
    SCOPED_TRACE(name);
    const int fd = connect_raw(folder_.path());
    ASSERT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    ASSERT_TRUE(iterate_until([&] { return heard(fd) == Heard::ready; }));
    ASSERT_EQ(::send(fd, &hand_over::kGo, 1, MSG_NOSIGNAL), 1);
    // As a launcher whose time is up leaves, before the instance's loop comes to the go.
    ::shutdown(fd, SHUT_RD);
    if (closed) ::close(fd);
    EXPECT_TRUE(iterate_until([&] { return counter->count() > gave_up; }, 5s));
    gave_up = counter->count();
    if (!closed) ::close(fd);
  }
  EXPECT_TRUE(launches_.empty());
  quornvale_core::log::remove_sink(counter);
}

// An instance of our own that answers ready, takes the go and then says nothing more: the launch
// reports that it was not taken, and that instance can no longer say "taken" once it has.
TEST_F(InstanceSocketTest, ALaunchCountsAsTakenOnlyWhatTheInstanceConfirmed) {
  const int lock = ::open((folder_.path() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = unix_address(folder_.path() / "instance.sock");
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const Args args{"/p", "--selftest", "7"};
  std::atomic<bool> launch_ended = false;
  std::promise<int> late_taken;  // errno of "taken" sent after the launch ended, 0 when it went
  std::thread silent([&] {
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 15000) != 1) return late_taken.set_value(-1);
    const int fd = ::accept(listener, nullptr, nullptr);
    std::string received(hand_over::encode(args).size() + 1, '\0');
    std::size_t got = 0;
    while (got + 1 < received.size()) {
      const auto n = ::recv(fd, received.data() + got, received.size() - 1 - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    char go = 0;
    const bool ready = ::send(fd, &hand_over::kReady, 1, MSG_NOSIGNAL) == 1 && ::recv(fd, &go, 1, 0) == 1;
    while (ready && !launch_ended) std::this_thread::sleep_for(10ms);
    const bool sent = ready && ::send(fd, &hand_over::kTaken, 1, MSG_NOSIGNAL) == 1;
    late_taken.set_value(sent ? 0 : ready ? errno : -1);
    ::close(fd);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto launched = InstanceSocket::claim_or_hand_over(folder_.path(), args);
  const auto took = std::chrono::steady_clock::now() - started;
  launch_ended = true;
  silent.join();
  ::close(listener);
  ::close(lock);
  ASSERT_TRUE(launched) << launched.error().message();
  EXPECT_FALSE(launched->instance);
  ASSERT_TRUE(launched->not_served) << "counted as taken";
  EXPECT_NE(launched->not_served->find("did not answer"), std::string::npos) << *launched->not_served;
  EXPECT_LT(took, 12s);
  EXPECT_EQ(late_taken.get_future().get(), EPIPE);
}

TEST_F(InstanceSocketTest, MisbehavingClientsAreDroppedWithoutHoldingUpOthers) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  // Connected and silent: the next launch still gets through.
  const int silent = connect_raw(folder_.path());
  EXPECT_EQ(hand_over({"/p", "--selftest", "3"}), (Args{"/p", "--selftest", "3"}));

  std::string too_long(hand_over::kLengthBytes, '\0');
  const std::uint32_t length = hand_over::kMaxMessage + 1;
  std::memcpy(too_long.data(), &length, sizeof length);
  auto unterminated = hand_over::encode({"/p"});
  unterminated.back() = 'x';
  const auto whole = hand_over::encode({"/p", "--selftest", "9"});
  struct Case {
    const char* name;
    std::string bytes;
    bool answered;  // 'r' comes back, and then the connection ends without a go
  };
  const Case cases[] = {
      {"longer than the limit", too_long, false},
      {"an argument without its NUL", unterminated, false},
      {"a message cut short", whole.substr(0, whole.size() - 2), false},
      {"no go after the ready", whole, true},
      {"something else than the go", whole + "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connect_raw(folder_.path());
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(fd, SHUT_WR);
    Heard answer = Heard::nothing;
    ASSERT_TRUE(iterate_until([&] { return (answer = heard(fd)) != Heard::nothing; }));
    EXPECT_EQ(answer, c.answered ? Heard::ready : Heard::closed);
    if (c.answered) {
      EXPECT_TRUE(iterate_until([&] { return heard(fd) == Heard::closed; }));
    }
    ::close(fd);
  }
  EXPECT_EQ(launches_.size(), 1u);

  // The silent one is dropped once its time is up.
  EXPECT_TRUE(iterate_until([&] { return heard(silent) == Heard::closed; }, 15s));
  ::close(silent);
}

// The bound is on the whole hand-over: a byte now and then does not keep a connection.
TEST_F(InstanceSocketTest, ASlowWriterIsDroppedWithinTheBound) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  const int fd = connect_raw(folder_.path());
  const auto message = hand_over::encode({"/p", "--selftest", "5"});
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (std::size_t i = 0; i < message.size() && !stop; ++i) {
      if (::send(fd, &message[i], 1, MSG_NOSIGNAL) != 1) return;
      for (int slept = 0; slept < 25 && !stop; ++slept) std::this_thread::sleep_for(100ms);
    }
  });
  const bool dropped = iterate_until([&] { return heard(fd) == Heard::closed; }, 20s);
  const auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  writer.join();
  ::close(fd);
  EXPECT_TRUE(dropped);
  // Five seconds and the time this loaded machine takes to notice; far from the writer's 30 s.
  EXPECT_LT(took, InstanceService::kHandOverLimit + 4s);
  EXPECT_TRUE(launches_.empty());
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Idle connections are capped: the instance holds a few, turns the others away at once, keeps
// serving real launches, and drops the idle ones it holds when their time is up.
TEST_F(InstanceSocketTest, ManyIdleConnectionsAreCapped) {
  constexpr rlim_t kIdle = 1500;
  const auto instance = serve();
  ASSERT_TRUE(instance);
  const auto address = unix_address(folder_.path() / "instance.sock");
  // This process's own descriptors, with the one of the child's report.
  const auto before = open_descriptors() + 1;
  Child idle([&address](int report) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(limit.rlim_max, 2 * kIdle);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    for (rlim_t i = 0; i < kIdle; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    }
    (void)!::write(report, "L", 1);
    ::pause();
  });
  std::size_t most = 0;
  auto holding = [&] {
    most = std::max(most, open_descriptors());
    return most - before;
  };
  ASSERT_TRUE(iterate_until([&] { return holding(), idle.report(0ms) == "L"; }, 30s));
  // The rest of the queue, taken and turned away.
  (void)iterate_until([&] { return holding(), false; }, 2s);
  EXPECT_LE(holding(), InstanceService::kMaxHandOvers);

  EXPECT_EQ(hand_over({"/p", "--selftest", "4"}), (Args{"/p", "--selftest", "4"}));
  EXPECT_TRUE(iterate_until([&] { return open_descriptors() == before; }, 15s)) << open_descriptors() - before;
}

// Sets this process's descriptor limit for one test.
class DescriptorLimit {
 public:
  DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set(rlim_t soft) {
    rlimit limit = saved_;
    limit.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }

 private:
  rlimit saved_{};
};

// Out of descriptors, accepting rests and tries again a while later: no spinning on a connection
// it cannot take, one log line, and launches get through once descriptors are free again.
TEST_F(InstanceSocketTest, AcceptingBacksOffWhenOutOfDescriptors) {
  const auto instance = serve();
  ASSERT_TRUE(instance);
  const auto counter = std::make_shared<LogCounter>("later launches wait");
  quornvale_core::log::add_sink(counter);
  const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    DescriptorLimit limit;
    ASSERT_TRUE(limit.set(static_cast<rlim_t>(highest) + 2));
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
    const auto address = unix_address(folder_.path() / "instance.sock");
    ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    int dispatched = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      dispatched += g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    // Resting a second between tries: a few wake-ups, where spinning makes thousands.
    EXPECT_LT(dispatched, 30);
    EXPECT_EQ(counter->count(), 1);
    for (const int fd : filler) ::close(fd);
  }
  EXPECT_TRUE(iterate_until([&] { return heard(waiting) == Heard::closed; }, 15s)) << "taken, then dropped";
  EXPECT_EQ(hand_over({"/p", "again"}), (Args{"/p", "again"}));
  ::close(waiting);
  quornvale_core::log::remove_sink(counter);
}

TEST_F(InstanceSocketTest, FilesAndPeersOfAnotherUserAreNeverTrusted) {
  // A folder anyone may write to, as a support folder with loose permissions is before start-up.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
  const Args link{"/p", "quornvale://connect?code=SECRET"};
  {
    SCOPED_TRACE("another user's lock and socket: replaced");
    auto stranger = stranger_instance(folder_.path(), true);
    ASSERT_EQ(stranger.report(5s), "L");
    auto launched = launch(link);
    ASSERT_TRUE(launched.instance) << launched.not_served.value_or("");
    for (const char* name : {"instance.lock", "instance.sock"}) {
      struct stat st{};
      ASSERT_EQ(::lstat((folder_.path() / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    }
    launched.instance->serve([this](Args args) { launches_.push_back(std::move(args)); });
    EXPECT_EQ(hand_over(link), link);
    EXPECT_EQ(stranger.report(200ms), "") << "the other user got the link";
  }
  launches_.clear();
  {
    SCOPED_TRACE("this user's files, another user's process: not served");
    auto stranger = stranger_instance(folder_.path(), false);
    ASSERT_EQ(stranger.report(5s), "L");
    const auto launched = launch(link);
    EXPECT_FALSE(launched.instance);
    ASSERT_TRUE(launched.not_served);
    EXPECT_NE(launched.not_served->find("another user"), std::string::npos) << *launched.not_served;
    EXPECT_EQ(stranger.report(200ms), "") << "the other user got the link";
  }
  {
    SCOPED_TRACE("another user's launch reaching the instance: turned away");
    const auto instance = serve();
    ASSERT_TRUE(instance);
    ASSERT_EQ(::chmod((folder_.path() / "instance.sock").c_str(), 0666), 0);
    const auto address = unix_address(folder_.path() / "instance.sock");
    const auto message = hand_over::encode({"/p", "--selftest", "3"});
    Child launcher([&address, &message](int report) {
      become_stranger();
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
      (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      char answer = 0;
      (void)!::write(report, ::recv(fd, &answer, 1, 0) == 1 ? "A" : "C", 1);
    });
    std::string answer;
    ASSERT_TRUE(iterate_until([&] { return !(answer = launcher.report(1ms)).empty(); }));
    EXPECT_EQ(answer, "C") << "answered";
    EXPECT_TRUE(launches_.empty());
  }
}

}  // namespace
}  // namespace quornvale_desktop_lib::platform
