#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace quornvale_tap::program {

// The program's main loop: runs jobs posted from other threads, one repeating timer and the
// handling of one signal, one at a time on the main thread. Timer and signal are served only
// once run() has begun, whenever they were set up.
//
// Thread safety: post() from any thread, without ever waiting on the loop; everything else on
// the main thread. One loop per process (the signal handler reaches it through a global).
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void post(std::function<void()> job);

  // First firing `first` from now, then every `interval`, with no leeway.
  void start_timer(std::chrono::milliseconds first, std::chrono::milliseconds interval,
                   std::function<void()> handler);

  // From now on the signal no longer has its default effect: `handler` runs on the loop instead.
  void handle_signal(int signal, std::function<void()> handler);

  // Serves the loop; returns only when it cannot wait any more.
  void run();

 private:
  void run_posted_jobs();

  int wake_fd_ = -1;
  int timer_fd_ = -1;
  std::function<void()> timer_handler_;
  std::function<void()> signal_handler_;

  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace quornvale_tap::program
