#pragma once

#include "log.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quornvale_core::testing {

namespace net = boost::asio;

// Starts `task` on the runtime; the future holds its result (in an optional, since a future's
// value must be default-constructible) or rethrows what it threw.
template <class T>
std::future<std::optional<T>> start_task(runtime::Runtime& rt, net::awaitable<T> task) {
  return net::co_spawn(
      rt.executor(), [](net::awaitable<T> t) -> net::awaitable<std::optional<T>> { co_return co_await std::move(t); }(
                         std::move(task)),
      net::use_future);
}

// Runs `task` on the runtime and blocks the test until it ends; rethrows what it threw.
template <class T>
T block_on(runtime::Runtime& rt, net::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    net::co_spawn(rt.executor(), std::move(task), net::use_future).get();
  } else {
    return std::move(*start_task(rt, std::move(task)).get());
  }
}

inline net::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  co_await timer.async_wait(net::use_awaitable);
}

// How long a stress test runs: 2 s in the normal run, or the seconds that
// QUORNVALE_STRESS_SECONDS asks for (the hardening script runs them longer).
inline std::chrono::steady_clock::duration stress_time() {
  const char* seconds = std::getenv("QUORNVALE_STRESS_SECONDS");
  return std::chrono::seconds(seconds ? std::max(1, std::atoi(seconds)) : 2);
}

// Records what every logger writes while it lives.
class LogRecorder {
 public:
  LogRecorder() { log::add_sink(sink_); }
  ~LogRecorder() { log::remove_sink(sink_); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  // The messages that `target` wrote at `level`, oldest first.
  std::vector<std::string> messages(std::string_view target, spdlog::level::level_enum level) const {
    return sink_->messages(target, level);
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<std::string> messages(std::string_view target, spdlog::level::level_enum level) {
      std::lock_guard lock(mutex_);
      std::vector<std::string> out;
      for (const auto& r : records_) {
        if (r.target == target && r.level == level) out.push_back(r.message);
      }
      return out;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      records_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                          std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

   private:
    struct Record {
      std::string target;
      spdlog::level::level_enum level;
      std::string message;
    };
    std::vector<Record> records_;
  };

  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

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

namespace quornvale_core::session {

// How test failures show a source event.
inline void PrintTo(const SourceEvent& event, std::ostream* out) {
  if (const auto* ready = std::get_if<SourceEvent::Ready>(&event.value)) {
    *out << "Ready{" << types::channel_name(ready->channel) << ", \"" << ready->label << "\"}";
  } else {
    const auto& ended = std::get<SourceEvent::Ended>(event.value);
    *out << "Ended{" << types::channel_name(ended.channel) << ", \"" << ended.message << "\"}";
  }
}

}  // namespace quornvale_core::session
