#include "runtime/notify.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

namespace quornvale_core::runtime {

namespace {
constexpr auto kAsAwaitable = net::as_tuple(net::use_awaitable);
}

// When the runtime shuts down, its channels abandon their waiters first and the unfinished tasks are
// destroyed after; a task's end drops its senders, which wake their receivers. A wake-up then must
// not touch a channel whose waiter is gone (Asio 1.81 would complete a null operation).
class Notify::ShutdownFlag : public net::execution_context::service {
 public:
  using key_type = ShutdownFlag;
  static inline net::execution_context::id id;

  explicit ShutdownFlag(net::execution_context& context) : service(context) {}
  void shutdown() override { down = true; }

  std::atomic<bool> down = false;
};

Notify::Notify(net::any_io_executor executor)
    : shutdown_(&net::use_service<ShutdownFlag>(net::query(executor, net::execution::context))),
      strand_(net::make_strand(executor)),
      permits_(std::move(executor), 1) {}

void Notify::notify() {
  if (shutdown_->down) return;
  // A full channel already holds a pending wake-up, which is all we need.
  permits_.try_send(boost::system::error_code{});
}

net::awaitable<void> Notify::wait() { co_await permits_.async_receive(kAsAwaitable); }

net::awaitable<void> Notify::wait_until(Clock::time_point deadline) {
  // On the shared runtime the wake-up and the timer may complete on two worker threads at once,
  // and the loser's cancellation would then cross threads; on the strand they take turns.
  co_await net::co_spawn(strand_, race(deadline), net::use_awaitable);
}

net::awaitable<void> Notify::race(Clock::time_point deadline) {
  using namespace net::experimental::awaitable_operators;
  net::steady_timer timer(co_await net::this_coro::executor, deadline);
  // A permit taken by the losing branch is lost, which is harmless: callers re-check
  // everything after each wake-up.
  co_await (permits_.async_receive(kAsAwaitable) || timer.async_wait(kAsAwaitable));
}

}  // namespace quornvale_core::runtime
