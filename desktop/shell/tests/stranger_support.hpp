#pragma once

// Child processes for tests, among them processes of another user: the tests run as root, and a
// child drops to uid 65534. Forked from a process with threads, a child makes system calls alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace quornvale_desktop_lib::testing {

inline constexpr uid_t kStranger = 65534;

inline sockaddr_un unix_address(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// Makes the calling child process the other user, or ends it.
inline void become_stranger() {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kStranger, kStranger, kStranger) != 0 ||
      ::setresuid(kStranger, kStranger, kStranger) != 0) {
    ::_exit(3);
  }
}

// A child process that runs `body(report_fd)` and reports through a pipe; killed with the object.
class Child {
 public:
  // Without a pipe or a fork the object holds no child: it reports nothing, and its end signals
  // no process (kill(-1) would reach every process of the machine).
  template <class Body>
  explicit Child(Body body) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe[0]);
      body(pipe[1]);
      ::_exit(0);
    }
    if (pid_ < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      ::close(pipe[0]);
      ::close(pipe[1]);
      return;
    }
    ::close(pipe[1]);
    report_ = pipe[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }

  // What the child reported: the first bytes within `wait`, and whatever came with them.
  std::string report(std::chrono::milliseconds wait) {
    std::string out;
    if (report_ < 0) return out;
    for (int timeout = static_cast<int>(wait.count());; timeout = 0) {
      pollfd poll_fd{report_, POLLIN, 0};
      if (::poll(&poll_fd, 1, timeout) <= 0) return out;
      char block[256];
      const auto got = ::read(report_, block, sizeof block);
      if (got <= 0) return out;
      out.append(block, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// Another user's process posing as the running instance of `folder`: it holds "instance.lock"
// locked and listens on "instance.sock", and reports "L" once listening, then every byte it is
// sent. `own_files`: it made both files as that user; otherwise they are this user's, and only its
// credentials give it away.
inline Child stranger_instance(const std::filesystem::path& folder, bool own_files) {
  const auto lock = (folder / "instance.lock").string();
  const auto address = unix_address(folder / "instance.sock");
  return Child([&lock, address, own_files](int report) {
    if (own_files) become_stranger();
    const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::_exit(2);
    }
    if (!own_files) become_stranger();
    if (::listen(listener, 8) != 0) ::_exit(2);
    (void)!::write(report, "L", 1);
    for (;;) {
      const int connection = ::accept(listener, nullptr, nullptr);
      char block[256];
      for (ssize_t got; (got = ::read(connection, block, sizeof block)) > 0;) (void)!::write(report, block, got);
      ::close(connection);
    }
  });
}

}  // namespace quornvale_desktop_lib::testing
