#include "runtime/notify.hpp"

#include <boost/asio/as_tuple.hpp>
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
    : permits_(std::make_shared<Permits>(&net::use_service<ShutdownFlag>(net::query(executor, net::execution::context)),
                                         executor)),
      deadline_(std::move(executor)) {}

void Notify::Permits::send() {
  if (shutdown->down) return;
  // A full channel already holds a pending wake-up, which is all we need.
  channel.try_send(boost::system::error_code{});
}

void Notify::notify() { permits_->send(); }

net::awaitable<void> Notify::wait() { co_await permits_->channel.async_receive(kAsAwaitable); }

net::awaitable<void> Notify::wait_until(Clock::time_point deadline) {
  if (Clock::now() >= deadline) co_return;
  // The deadline wakes the waiter like any notify. Its timer stays armed while the waiter, woken
  // early, waits for the same deadline again (as an event loop does between its ticks), so a wait
  // costs a timer operation per deadline rather than per wake-up; a timer that has fired has also
  // passed its deadline, which the check above takes.
  if (deadline_.expiry() != deadline) {
    deadline_.expires_at(deadline);  // a wait for an earlier deadline ends without a wake-up
    deadline_.async_wait([permits = permits_](boost::system::error_code error) {
      if (!error) permits->send();
    });
  }
  co_await wait();
}

}  // namespace quornvale_core::runtime
