/*
 * Records a task's end and wakes its watchers, lets a coroutine wait for that end with a timeout,
 * and starts and stops the threads that run tasks.
 */
#include "runtime/runtime.hpp"

#include <boost/asio/this_coro.hpp>

#include <pthread.h>

namespace quornvale_core::runtime {

namespace detail {

void TaskState::finish() {
  std::vector<std::shared_ptr<Notify>> wake;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    // A watcher registered after this copy is still woken, by `watch` itself, and then finds
    // `finished_` set.
    wake = watchers_;
  }
  for (auto& w : wake) w->notify();
}

bool TaskState::finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

void TaskState::watch(std::shared_ptr<Notify> notify) {
  {
    std::lock_guard lock(mutex_);
    watchers_.push_back(notify);
  }
  notify->notify();
}

}  // namespace detail

net::awaitable<bool> TaskHandle::wait_for(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  auto wake = std::make_shared<Notify>(co_await net::this_coro::executor);
  set_notify(wake);
  while (!finished() && Clock::now() < deadline) co_await wake->wait_until(deadline);
  // Asked afresh, so a task that ends just as the deadline passes still counts as ended.
  co_return finished();
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { io_.run(); });
    // Named for the system's thread lists and the benchmarks' tables.
    pthread_setname_np(workers_.back().native_handle(), "qv-runtime");
  }
}

Runtime::~Runtime() {
  work_.reset();
  // Makes `run` return even with tasks unfinished; without it the joins could wait forever.
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_.join();
}

}  // namespace quornvale_core::runtime
