/*
 * Turns posted jobs, timer expiries and one signal into readable descriptors that a single poll
 * waits on, so their handlers run one after another on the thread inside run(). post() queues a
 * job under the mutex, then raises an eventfd; the signal handler writes a byte to the self-pipe.
 * That pipe belongs to the process and outlives a loop, while the other two descriptors are closed
 * with it.
 */
#include "program/main_loop.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quornvale_tap::program {
namespace {

// The signal handler's only way to the loop: the write end of a non-blocking self-pipe.
std::array<int, 2> signal_pipe{-1, -1};

// write() is async-signal-safe, and errno is restored because the interrupted code may be about to
// read it.
void on_signal(int) {
  const int saved = errno;
  const std::uint8_t byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// Ends on the failing read of an empty descriptor, so `fd` must be non-blocking.
void drain(int fd) {
  std::array<std::uint8_t, 64> scratch;
  while (::read(fd, scratch.data(), scratch.size()) > 0) {
  }
}

timespec to_timespec(std::chrono::milliseconds d) {
  return {static_cast<time_t>(d.count() / 1000), static_cast<long>(d.count() % 1000) * 1000000L};
}

}  // namespace

MainLoop::MainLoop() {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe.data(), O_NONBLOCK | O_CLOEXEC) != 0) signal_pipe = {-1, -1};
}

MainLoop::~MainLoop() {
  ::close(wake_fd_);
  ::close(timer_fd_);
}

void MainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
}

void MainLoop::start_timer(std::chrono::milliseconds first, std::chrono::milliseconds interval,
                           std::function<void()> handler) {
  timer_handler_ = std::move(handler);
  const itimerspec period{to_timespec(interval), to_timespec(first)};
  ::timerfd_settime(timer_fd_, 0, &period, nullptr);
}

void MainLoop::handle_signal(int signal, std::function<void()> handler) {
  signal_handler_ = std::move(handler);
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void MainLoop::run() {
  std::array<pollfd, 3> fds{{{wake_fd_, POLLIN, 0}, {timer_fd_, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}}};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      // SA_RESTART does not cover poll, so a signal lands here and the next poll finds its byte.
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      // Drained before the jobs are taken: a post that comes after the swap raises the descriptor
      // again, so its job is not left waiting.
      drain(wake_fd_);
      run_posted_jobs();
    }
    if (fds[1].revents != 0) {
      drain(timer_fd_);
      if (timer_handler_) timer_handler_();
    }
    if (fds[2].revents != 0) {
      drain(signal_pipe[0]);
      if (signal_handler_) signal_handler_();
    }
  }
}

void MainLoop::run_posted_jobs() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(jobs_mutex_);
    jobs.swap(jobs_);
  }
  // Run outside the lock, so a job may itself call post(); the new job waits for the next round.
  for (auto& job : jobs) job();
}

}  // namespace quornvale_tap::program
