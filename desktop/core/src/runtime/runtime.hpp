#pragma once

#include "runtime/task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace quornvale_core::runtime {

// The asynchronous runtime: worker threads that run tasks, and a separate blocking pool for
// jobs that block (device listing, process scans) so that they never hold a worker.
//
// One worker by default: a call's steady work (a chunk every 20 ms, levels every 100 ms) is a
// small fraction of one core, and every further worker only adds wake-ups that hand each piece
// of work from thread to thread. So a task never blocks its thread for longer than a system call
// takes: it waits by suspending.
//
// Thread safety: any thread; destroying it stops the workers and drops unfinished tasks.
class Runtime {
 public:
  explicit Runtime(unsigned workers = 1, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  net::any_io_executor executor() { return io_.get_executor(); }

  template <class T>
  TaskHandle spawn(net::awaitable<T> task) {
    return runtime::spawn(executor(), std::move(task));
  }

  // Runs `job` on the blocking pool and resumes the caller with its result; none when the job
  // ended abnormally (threw).
  //
  // Not a coroutine itself, and no lambda inside a co_await: g++ 12 releases the captures of a
  // lambda made within a co_await expression twice. Callers name a job that captures by value
  // before they co_await it, for the same reason.
  template <class F, class R = std::invoke_result_t<F&>>
  net::awaitable<std::optional<R>> spawn_blocking(F job) {
    return result_of(
        net::co_spawn(blocking_.get_executor(), run_job<F, R>(std::move(job)), net::as_tuple(net::use_awaitable)));
  }

 private:
  template <class F, class R>
  static net::awaitable<R> run_job(F job) {
    co_return job();
  }

  template <class R>
  static net::awaitable<std::optional<R>> result_of(net::awaitable<std::tuple<std::exception_ptr, R>> running) {
    auto [error, value] = co_await std::move(running);
    if (error) co_return std::nullopt;
    co_return std::move(value);
  }

  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  net::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace quornvale_core::runtime
