#pragma once

#include "error.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quornvale_core::platform {

// An owned file descriptor, closed when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd();

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// How a child ended, in the words of the usual process facilities: "exit status: 3" after a
// normal exit, "signal: 9 (SIGKILL)" after a signal. `status` is what waitpid stored.
std::string describe_exit(int status);

// A child process whose standard input is the null device and whose standard output and
// standard error are pipes to this process. It inherits no other descriptor. Destroying it
// kills the child with SIGKILL and reaps it, waiting only for the reap.
//
// Thread safety: one owner at a time; the pipes' read ends may go to other threads.
class ChildProcess {
 public:
  struct Started;

  // Starts `program` with `args` (not counting the program itself); the environment and the
  // working folder are inherited. The error carries the system's reason.
  static Result<Started> spawn(const std::filesystem::path& program, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), exit_(std::move(other.exit_)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The exit status when the child has already ended (reaping it), without waiting; none while
  // it runs or when the question fails.
  std::optional<int> try_wait();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  std::optional<int> exit_;  // set once reaped
};

struct ChildProcess::Started {
  ChildProcess child;
  UniqueFd out;  // read end of the child's standard output
  UniqueFd err;  // read end of the child's standard error
};

}  // namespace quornvale_core::platform
