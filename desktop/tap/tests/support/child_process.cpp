/*
 * Spawns a child with its standard streams on pipes and drains them on a reader thread, so that
 * the child does not stall on a full pipe unless a test asks for it. The reader alone reads and
 * closes the output ends once it runs; the test's thread sets flags under `mutex_`, which the
 * reader picks up on its next turn, and waits on `changed_` for news. The child's exit is followed
 * separately, by polling waitpid. Destruction kills and reaps the child first, then stops and
 * joins the reader.
 */
#include "child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quornvale_tap::testing {

namespace {

std::array<int, 2> make_pipe() {
  std::array<int, 2> fds{};
  // Close-on-exec keeps these ends out of other children; a stray copy of a write end would hold
  // back end of file. The dup2 copies made for the child do not carry the flag.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  return fds;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                           bool input_pipe) {
  const auto out = make_pipe();
  const auto err = make_pipe();
  std::array<int, 2> in{-1, -1};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_pipe) {
    in = make_pipe();
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags posix_spawn ignores the two sets above, and ignored or blocked signals
  // would pass from the test to the child.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // A variable of `extra_env` replaces one of the same name: a reader takes the first it finds.
  const auto given = [&](std::string_view entry) {
    // The '=' stays in the name, so that "PATH=" does not also match "PATH_EXTRA=1".
    const auto name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!given(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env_ptrs;
  // Pointers are taken once `env` is complete, since growing the vector could move the strings.
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns an error number,
  // with 0 for success.
  const int spawned = posix_spawn(&pid_, arg_ptrs[0], &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // The parent must drop its copies of the child's ends; while it held a write end, read_loop()
  // would never see end of file.
  if (in[0] >= 0) ::close(in[0]);
  // Stays -1 without an input pipe, which close_input() takes as nothing to close.
  input_fd_ = in[1];
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  reader_ = std::thread([this, out_fd = out[0], err_fd = err[0]] { read_loop(out_fd, err_fd); });
}

ChildProcess::~ChildProcess() {
  close_input();
  // Once the child is reaped its PID may belong to another process, so it is signalled only while
  // no status is stored.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(5s);
  }
  {
    std::lock_guard lock(mutex_);
    // Needed even after the child's death, because a process it started may still hold the pipes
    // open.
    stopping_ = true;
  }
  reader_.join();
}

void ChildProcess::read_loop(int out_fd, int err_fd) {
  std::array<std::uint8_t, 8192> buffer;
  bool shrunk = false;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // The close is left to this thread so that the descriptor cannot vanish, or its number be
      // reused, during a poll or read.
      if (close_out_ && !out_closed_) {
        ::close(out_fd);
        out_closed_ = true;
        changed_.notify_all();
      }
      if (stopping_ || (err_closed_ && out_closed_)) break;
    }
    bool read_out = false;
    {
      std::lock_guard lock(mutex_);
      // Fails while the pipe holds more than the smaller size can take, and is then tried again on
      // the next turn.
      if (hold_out_ && !shrunk) shrunk = ::fcntl(out_fd, F_SETPIPE_SZ, 0) >= 0;  // rounded up to one page
      read_out = !out_closed_ && !hold_out_;
    }
    // poll skips negative descriptors, which is how a held or closed stream is left out.
    std::array<pollfd, 2> fds{{{read_out ? out_fd : -1, POLLIN, 0}, {err_closed_ ? -1 : err_fd, POLLIN, 0}}};
    // The 20 ms limit bounds how long a newly set flag goes unnoticed on quiet pipes.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Tests for any event, not just POLLIN, because a hang-up can come alone; the read then
      // returns 0 and closes the stream.
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ::close(fds[i].fd);
        (i == 0 ? out_closed_ : err_closed_) = true;
      } else if (i == 0) {
        out_.insert(out_.end(), buffer.begin(), buffer.begin() + n);
      } else {
        err_.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  if (!out_closed_) ::close(out_fd);
  if (!err_closed_) ::close(err_fd);
}

// The caller must hold `mutex_`. Text after the last newline is left out: "ab\ncd" gives just
// "ab".
std::vector<std::string> ChildProcess::lines_locked() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = err_.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(err_.substr(start, end - start));
  }
  return lines;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& match,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // Each wake-up scans from the first line, so a line that came before the call is found too.
  // `match` runs with the mutex held and must not call back into this object.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_locked()) {
      if (match(line)) {
        found = line;
        return true;
      }
    }
    return err_closed_;
  });
  return found;
}

std::vector<std::string> ChildProcess::all_lines(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return err_closed_; });
  return lines_locked();
}

std::vector<std::uint8_t> ChildProcess::output(std::size_t bytes, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return out_.size() >= bytes || out_closed_; });
  // Returns a copy of the output from its very start, not just what is new since the last call.
  return out_;
}

void ChildProcess::close_input() {
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
}

void ChildProcess::hold_output() {
  std::lock_guard lock(mutex_);
  // A read already under way may still add to the output.
  hold_out_ = true;
}

void ChildProcess::close_output() {
  std::unique_lock lock(mutex_);
  close_out_ = true;
  changed_.wait(lock, [&] { return out_closed_; });
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped once, so the status is kept for later calls.
  if (!status_) status_ = wait_for_exit(pid_, timeout);
  return status_;
}

bool wait_until_caught(pid_t pid, int signal, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000.
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so a zero timeout still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace quornvale_tap::testing
