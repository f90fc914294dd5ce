#pragma once

#include "runtime/notify.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quornvale_core::runtime {

enum class TrySend { sent, full, closed };

namespace detail {

// Shared state of one channel. Bounded channels keep their items in a ring allocated up front,
// so that a send from an audio thread never allocates while the lock is held.
template <class T>
class ChannelState {
 public:
  explicit ChannelState(std::size_t capacity) : capacity_(capacity) {
    if (capacity_ > 0) ring_.resize(capacity_);
  }

  TrySend try_push(T& value) {
    std::shared_ptr<Notify> wake;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return TrySend::closed;
      if (capacity_ > 0) {
        if (size_ == capacity_) return TrySend::full;
        ring_[(head_ + size_) % capacity_] = std::move(value);
      } else {
        queue_.push_back(std::move(value));
      }
      ++size_;
      wake = receiver_notify_;
    }
    if (wake) wake->notify();
    return TrySend::sent;
  }

  enum class Poll { value, empty, closed };

  Poll try_pop(std::optional<T>& out) {
    std::vector<std::shared_ptr<Notify>> wake;
    {
      std::lock_guard lock(mutex_);
      if (size_ == 0) return senders_ == 0 ? Poll::closed : Poll::empty;
      if (capacity_ > 0) {
        out = std::move(*ring_[head_]);
        ring_[head_].reset();
        head_ = (head_ + 1) % capacity_;
      } else {
        out = std::move(queue_.front());
        queue_.pop_front();
      }
      --size_;
      wake = space_waiters_;
    }
    for (auto& w : wake) w->notify();
    return Poll::value;
  }

  bool drained_and_closed() {
    std::lock_guard lock(mutex_);
    return size_ == 0 && senders_ == 0;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::shared_ptr<Notify> wake;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0) wake = receiver_notify_;
    }
    if (wake) wake->notify();
  }

  void drop_receiver() {
    std::vector<std::shared_ptr<Notify>> wake;
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      // Nobody will read what is queued; release it now rather than with the last sender.
      ring_.clear();
      queue_.clear();
      size_ = 0;
      wake = space_waiters_;
    }
    for (auto& w : wake) w->notify();
  }

  // The notify that wakes the receiver; made on first use unless the receiver installed one.
  std::shared_ptr<Notify> receiver_notify(const net::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (!receiver_notify_) receiver_notify_ = std::make_shared<Notify>(executor);
    return receiver_notify_;
  }

  void set_receiver_notify(std::shared_ptr<Notify> notify) {
    {
      std::lock_guard lock(mutex_);
      receiver_notify_ = notify;
    }
    notify->notify();  // let the new waiter look at what is already queued
  }

  void add_space_waiter(std::shared_ptr<Notify> notify) {
    std::lock_guard lock(mutex_);
    space_waiters_.push_back(std::move(notify));
  }

  void remove_space_waiter(const std::shared_ptr<Notify>& notify) {
    std::lock_guard lock(mutex_);
    std::erase(space_waiters_, notify);
  }

 private:
  std::mutex mutex_;
  const std::size_t capacity_;  // 0: unbounded
  std::vector<std::optional<T>> ring_;
  std::deque<T> queue_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t senders_ = 1;
  bool receiver_alive_ = true;
  std::shared_ptr<Notify> receiver_notify_;
  std::vector<std::shared_ptr<Notify>> space_waiters_;
};

}  // namespace detail

template <class T>
class Receiver;

// The sending side of a channel. Copies share the channel; the receiver sees the channel close
// once every copy is gone. Sending after the receiver is gone does nothing.
//
// Thread safety: every operation may be called from any thread.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Never waits: a full channel or a gone receiver drops the value.
  TrySend try_send(T value) const {
    if (!state_) return TrySend::closed;
    return state_->try_push(value);
  }

  // Waits for room; false when the receiver is gone (the value is dropped).
  net::awaitable<bool> send(T value) const {
    if (!state_) co_return false;
    auto result = state_->try_push(value);
    if (result != TrySend::full) co_return result == TrySend::sent;
    auto room = std::make_shared<Notify>(co_await net::this_coro::executor);
    state_->add_space_waiter(room);
    for (;;) {
      result = state_->try_push(value);
      if (result != TrySend::full) break;
      co_await room->wait();
    }
    state_->remove_space_waiter(room);
    co_return result == TrySend::sent;
  }

  // Lets go of this sender now, as destroying it would.
  void reset() {
    if (state_) state_->drop_sender();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving side of a channel. Destroying it closes the channel for the senders.
//
// Thread safety: one task receives at a time.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  // The next value, or none once every sender is gone and the queue is drained.
  net::awaitable<std::optional<T>> recv() { return next(std::nullopt); }

  // The same, or none when `deadline` passes first; the task waits without holding its thread.
  net::awaitable<std::optional<T>> recv_until(Clock::time_point deadline) { return next(deadline); }

  // The next value if one is queued; never waits.
  std::optional<T> try_recv() {
    std::optional<T> value;
    state_->try_pop(value);
    return value;
  }

  // True once every sender is gone and nothing is queued.
  bool closed() { return state_->drained_and_closed(); }

  // Routes this receiver's wake-ups to `notify`, for a task that waits on several inputs.
  void set_notify(std::shared_ptr<Notify> notify) { state_->set_receiver_notify(std::move(notify)); }

  void reset() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  net::awaitable<std::optional<T>> next(std::optional<Clock::time_point> deadline) {
    auto wake = state_->receiver_notify(co_await net::this_coro::executor);
    for (;;) {
      std::optional<T> value;
      switch (state_->try_pop(value)) {
        case detail::ChannelState<T>::Poll::value: co_return value;
        case detail::ChannelState<T>::Poll::closed: co_return std::nullopt;
        case detail::ChannelState<T>::Poll::empty:
          if (!deadline) {
            co_await wake->wait();
          } else if (Clock::now() < *deadline) {
            co_await wake->wait_until(*deadline);
          } else {
            co_return std::nullopt;
          }
      }
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` values (capacity > 0).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  return make_channel<T>(capacity);
}

// A channel without a bound; sends never find it full.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make_channel<T>(0);
}

}  // namespace quornvale_core::runtime
