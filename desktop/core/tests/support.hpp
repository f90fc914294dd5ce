#pragma once

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

namespace quornvale_core::testing {

namespace net = boost::asio;

// Runs `task` on the runtime and blocks the test until it ends; rethrows what it threw.
template <class T>
T block_on(runtime::Runtime& rt, net::awaitable<T> task) {
  return net::co_spawn(rt.executor(), std::move(task), net::use_future).get();
}

inline net::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  co_await timer.async_wait(net::use_awaitable);
}

// The next value from `receiver`, none once its channel has closed. Aborts the test program
// when nothing comes within `timeout`, because the pending receive still refers to `receiver`.
template <class T>
std::optional<T> next_within(runtime::Runtime& rt, runtime::Receiver<T>& receiver,
                             std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) {
  auto pending = net::co_spawn(rt.executor(), receiver.recv(), net::use_future);
  if (pending.wait_for(timeout) != std::future_status::ready) {
    std::fputs("nothing received in time\n", stderr);
    std::abort();
  }
  return pending.get();
}

}  // namespace quornvale_core::testing
