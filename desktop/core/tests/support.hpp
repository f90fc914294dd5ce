#pragma once

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>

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

}  // namespace quornvale_core::testing
