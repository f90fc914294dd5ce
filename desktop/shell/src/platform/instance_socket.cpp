#include "platform/instance_socket.hpp"

#include "files.hpp"
#include "log.hpp"
#include "platform/child_process.hpp"
#include "platform/instance_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace quornvale_desktop_lib::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quornvale_core::Error;
using quornvale_core::platform::UniqueFd;
using Clock = std::chrono::steady_clock;
using Args = InstanceSocket::Args;

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

// A later launch's whole hand-over, retries included: long enough for an instance that is still
// starting (its windows come before its main loop), short enough for a user who waits.
constexpr auto kLaunchLimit = 10s;
constexpr auto kRetryPause = 50ms;
// Replacing a foreign lock file races only with other launches doing the same.
constexpr int kLockTries = 3;

fs::path socket_path_of(const fs::path& folder) { return folder / kInstanceSocket; }

Result<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  if (text.size() >= sizeof address.sun_path) return Error("the instance socket's path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Removes what is at `path` unless it is this user's own entry of the type `type`, with one log
// line that says why.
Result<void> remove_foreign(const fs::path& path, mode_t type) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const auto why = why_not_own(st, type);
  if (!why) return {};
  logger()->warn("{} {}; replaced", path.string(), *why);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error("cannot replace " + path.string() + ": " + os_error_text(errno));
  }
  return {};
}

// Opens and locks "instance.lock": none while another process holds it. The lock ends with the
// process that holds it, however that ends.
Result<std::optional<int>> lock_instance(const fs::path& folder) {
  const auto path = folder / "instance.lock";
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    if (auto removed = remove_foreign(path, S_IFREG); !removed) return removed.take_error();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return Error(os_error_text(errno));
    struct stat opened{};
    struct stat now{};
    if (::fstat(fd, &opened) != 0 || why_not_own(opened, S_IFREG)) {
      ::close(fd);  // another launch replaced a foreign one meanwhile
      continue;
    }
    if ((opened.st_mode & 077) != 0) ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return std::optional<int>{};
      return Error(os_error_text(error));
    }
    // Still the file at the path: a lock on a file replaced meanwhile decides nothing.
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      return std::optional<int>(fd);
    }
    ::close(fd);
  }
  return Error(path.string() + " keeps changing");
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool ready_by(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd poll_fd{fd, events, 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return true;  // a failure shows in the next call
  }
}

enum class Sent { taken, not_yet };

Error no_answer() {
  return Error("the running instance did not answer within " + std::to_string(kLaunchLimit.count()) + " s");
}

// The instance's next one-byte answer, or none when it ended the connection. Once `deadline` has
// passed the reading side is shut before the last look: an answer came in time, or the instance
// can no longer send it (and so drops the arguments instead of acting on them).
Result<std::optional<char>> next_answer(int fd, Clock::time_point deadline) {
  for (;;) {
    const bool in_time = ready_by(fd, POLLIN, deadline);
    if (!in_time) ::shutdown(fd, SHUT_RD);
    char answer = 0;
    const auto got = ::recv(fd, &answer, 1, 0);
    if (got == 1) return std::optional<char>(answer);
    if (got == 0 && !in_time) return no_answer();
    if (got == 0 || errno == ECONNRESET) return std::optional<char>{};
    if (errno != EAGAIN && errno != EINTR) return Error(os_error_text(errno));
  }
}

// One try at handing `message` over: taken, or not yet (nobody listens yet or any more, or the
// instance turned this connection away). An error: another instance is there and will not take it.
Result<Sent> send_once(const fs::path& socket, const std::string& message, Clock::time_point deadline) {
  struct stat st{};
  if (::lstat(socket.c_str(), &st) != 0) {
    if (errno == ENOENT) return Sent::not_yet;
    return Error(os_error_text(errno));
  }
  if (auto why = why_not_own(st, S_IFSOCK)) return Error(socket.string() + " " + *why);
  auto address = address_of(socket);
  if (!address) return address.take_error();
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Error(os_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // EAGAIN: its queue of connections is full.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Sent::not_yet;
    return Error(os_error_text(errno));
  }
  // The arguments may hold a sign-in link: they go to a process of this user alone.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return Error(os_error_text(errno));
  if (peer.uid != ::geteuid()) {
    return Error("the process listening at " + socket.string() + " runs as another user (uid " +
                 std::to_string(peer.uid) + ")");
  }
  for (std::size_t done = 0; done < message.size();) {
    const auto sent = ::send(fd.get(), message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
    } else if (errno == EPIPE || errno == ECONNRESET) {
      return Sent::not_yet;
    } else if (errno == EAGAIN && !ready_by(fd.get(), POLLOUT, deadline)) {
      return no_answer();
    } else if (errno != EAGAIN && errno != EINTR) {
      return Error(os_error_text(errno));
    }
  }
  // Ready, go, taken: the arguments are taken only once the instance said so, and it acts on
  // them only once it could say so to a launch that still waits.
  for (const char expected : {hand_over::kReady, hand_over::kTaken}) {
    auto answer = next_answer(fd.get(), deadline);
    if (!answer) return answer.take_error();
    if (!*answer) return Sent::not_yet;  // an instance ending, turning this launch away, or dropping it late
    if (**answer != expected) return Error("the running instance gave an answer this release does not know");
    if (expected == hand_over::kReady && ::send(fd.get(), &hand_over::kGo, 1, MSG_NOSIGNAL) != 1) return Sent::not_yet;
  }
  return Sent::taken;
}

}  // namespace

InstanceSocket::InstanceSocket(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceSocket::~InstanceSocket() {
  if (service_) {
    service_.reset();  // it closed the listening socket
  } else {
    ::close(listen_fd_);
  }
  // Still the holder of the lock: the socket is ours to remove.
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);
}

Result<std::unique_ptr<InstanceSocket>> InstanceSocket::claim(const fs::path& folder) {
  auto locked = lock_instance(folder);
  if (!locked) return locked.take_error();
  if (!*locked) return std::unique_ptr<InstanceSocket>{};
  const int lock_fd = **locked;
  const auto socket = socket_path_of(folder);
  auto address = address_of(socket);
  // A socket still there was left by an instance that ended, or by someone else: only the
  // lock's holder listens.
  auto removed = address ? remove_foreign(socket, S_IFSOCK) : Result<void>(address.error());
  if (!removed) {
    ::close(lock_fd);
    return removed.take_error();
  }
  ::unlink(socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(socket.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(socket.c_str());
    ::close(lock_fd);
    return Error(os_error_text(error));
  }
  return std::unique_ptr<InstanceSocket>(new InstanceSocket(lock_fd, fd, socket));
}

Result<InstanceSocket::Launch> InstanceSocket::claim_or_hand_over(const fs::path& folder, const Args& args) {
  const auto message = hand_over::encode(args);
  if (message.size() > hand_over::kLengthBytes + hand_over::kMaxMessage) {
    return Error("the arguments are too long to hand over");
  }
  const auto deadline = Clock::now() + kLaunchLimit;
  for (;;) {
    auto claimed = claim(folder);
    if (!claimed) return claimed.take_error();
    if (*claimed) return Launch{.instance = std::move(*claimed)};
    auto sent = send_once(socket_path_of(folder), message, deadline);
    if (!sent) return Launch{.not_served = sent.error().message()};
    if (*sent == Sent::taken) return Launch{};
    if (Clock::now() >= deadline) return Launch{.not_served = no_answer().message()};
    std::this_thread::sleep_for(kRetryPause);
  }
}

void InstanceSocket::serve(std::function<void(Args)> on_launch) {
  if (service_) return;
  service_ = std::make_unique<InstanceService>(listen_fd_, ::geteuid(), std::move(on_launch));
}

}  // namespace quornvale_desktop_lib::platform
