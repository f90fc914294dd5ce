#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace quornvale_core::runtime {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// A wake-up call for one waiting task. `notify` never blocks and may be called from any thread
// (audio callbacks included); a notify with nobody waiting is kept, so the next wait returns at
// once. Waiters re-check what they wait for after every wake-up: a wake-up may be spurious.
//
// Thread safety: `notify` from any thread; one task waits at a time, on any executor (the
// runtime's worker threads included).
class Notify {
 public:
  explicit Notify(net::any_io_executor executor);

  void notify();
  net::awaitable<void> wait();
  // Returns at the first notify or at `deadline`, whichever comes first.
  net::awaitable<void> wait_until(Clock::time_point deadline);

 private:
  class ShutdownFlag;

  // The kept wake-up, shared with the deadline's timer, whose handler may run after the Notify
  // is gone.
  struct Permits {
    Permits(const ShutdownFlag* shutdown, net::any_io_executor executor)
        : shutdown(shutdown), channel(std::move(executor), 1) {}
    void send();

    // Set once the runtime's context shuts down.
    const ShutdownFlag* shutdown;
    net::experimental::concurrent_channel<void(boost::system::error_code)> channel;
  };

  std::shared_ptr<Permits> permits_;
  // The waiter's deadline; only the waiting task touches it.
  net::steady_timer deadline_;
};

}  // namespace quornvale_core::runtime
