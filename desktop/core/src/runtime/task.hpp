#pragma once

#include "runtime/notify.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace quornvale_core::runtime {

namespace detail {

class TaskState {
 public:
  void finish();
  bool finished();
  void watch(std::shared_ptr<Notify> notify);

 private:
  std::mutex mutex_;
  bool finished_ = false;
  std::vector<std::shared_ptr<Notify>> watchers_;
};

}  // namespace detail

// The handle of a spawned task. It observes the task's end (whatever its result) and never
// cancels it: dropping the handle leaves the task running on its own.
//
// Thread safety: any thread.
class TaskHandle {
 public:
  bool finished() const { return state_->finished(); }

  // `notify` is woken when the task ends (at once when it already has).
  void set_notify(std::shared_ptr<Notify> notify) { state_->watch(std::move(notify)); }

  // Waits until the task has ended or `timeout` has passed; true when it ended.
  net::awaitable<bool> wait_for(Clock::duration timeout);

 private:
  template <class T>
  friend TaskHandle spawn(net::any_io_executor, net::awaitable<T>);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` on `executor` and returns its handle.
template <class T>
TaskHandle spawn(net::any_io_executor executor, net::awaitable<T> task) {
  auto state = std::make_shared<detail::TaskState>();
  net::co_spawn(std::move(executor), std::move(task), [state](std::exception_ptr, auto&&...) { state->finish(); });
  return TaskHandle(state);
}

}  // namespace quornvale_core::runtime
