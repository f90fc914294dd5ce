#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quornvale_tap::testing {

using namespace std::chrono_literals;

// A program run by a test, with the test's environment and `extra_env` ("NAME=value" entries, which
// replace the test's own of those names): standard input from the null device (or a pipe, for players fed by
// the test), standard output and standard error collected by a reader thread as they come.
// Signal dispositions and the signal mask are reset to the defaults in the child. A child still
// running when the object goes is killed and reaped.
//
// Thread safety: the reader thread and the test's thread share the collected output under a mutex.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
               bool input_pipe = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int input_fd() const { return input_fd_; }

  // Waits until the collected standard error holds a line that `match` accepts and returns it;
  // none on time-out or when standard error ends first.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
  // Waits until standard error has closed; returns every line it carried.
  std::vector<std::string> all_lines(std::chrono::milliseconds timeout);
  // Waits until at least `bytes` of standard output have come (or the time-out); returns them all.
  std::vector<std::uint8_t> output(std::size_t bytes, std::chrono::milliseconds timeout);

  // Closes the pipe to the child's standard input (when it has one).
  void close_input();

  // Closes this side of the child's standard output.
  void close_output();

  // Stops reading the child's standard output, and shrinks its pipe to the least the system
  // allows, so that the child soon finds it full.
  void hold_output();

  // Waits for the child's end and returns its wait status; none on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  void read_loop(int out_fd, int err_fd);
  std::vector<std::string> lines_locked() const;

  pid_t pid_ = -1;
  int input_fd_ = -1;
  std::optional<int> status_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> out_;
  std::string err_;
  bool err_closed_ = false;
  bool close_out_ = false;
  bool hold_out_ = false;
  bool out_closed_ = false;
  bool stopping_ = false;
  std::thread reader_;
};

// Waits until process `pid` catches `signal` (its handler is installed); false on time-out.
bool wait_until_caught(pid_t pid, int signal, std::chrono::milliseconds timeout);

// Waits for the end of a child of this process (also one adopted as a subreaper); none on time-out.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace quornvale_tap::testing
