#pragma once

#include "runtime/notify.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quornvale_core::runtime {

namespace detail {

template <class T>
class WatchState {
 public:
  explicit WatchState(T initial) : value_(std::move(initial)) {}

  bool store(T value) {
    std::vector<std::shared_ptr<Notify>> wake;
    bool seen_by_someone;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
      wake = live_watchers();
      seen_by_someone = receivers_ > 0;
    }
    for (auto& w : wake) w->notify();
    return seen_by_someone;
  }

  void close() {
    std::vector<std::shared_ptr<Notify>> wake;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      wake = live_watchers();
    }
    for (auto& w : wake) w->notify();
  }

  std::uint64_t version() {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // Whether a receiver that has seen `seen` has something new: a value or the sender's end.
  bool changed_since(std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    return version_ != seen || closed_;
  }

  std::pair<T, std::uint64_t> load() {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  void watch(std::shared_ptr<Notify> notify) {
    {
      std::lock_guard lock(mutex_);
      watchers_.push_back(notify);
    }
    notify->notify();
  }

  void add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    --receivers_;
  }

 private:
  std::vector<std::shared_ptr<Notify>> live_watchers() {
    std::vector<std::shared_ptr<Notify>> live;
    std::erase_if(watchers_, [&](const std::weak_ptr<Notify>& w) {
      if (auto n = w.lock()) {
        live.push_back(std::move(n));
        return false;
      }
      return true;
    });
    return live;
  }

  std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  int receivers_ = 0;
  std::vector<std::weak_ptr<Notify>> watchers_;
};

}  // namespace detail

template <class T>
class WatchReceiver;

// The sending side of a watched value. Destroying it counts as a change for every receiver.
//
// Thread safety: any thread.
template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~WatchSender() { close(); }

  // Stores a new value; false when no receiver is left to see it.
  bool send(T value) const { return state_->store(std::move(value)); }

  // A receiver that has already seen the current value and waits for the next change.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_, state_->version()); }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (state_) state_->close();
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// A receiving side of a watched value; it remembers which version it has seen.
//
// Thread safety: one task uses a receiver at a time; copies are independent.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.state_, other.seen_) {}
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  ~WatchReceiver() { state_->drop_receiver(); }

  // A new value or the sender's end, not yet marked seen.
  bool has_changed() const { return state_->changed_since(seen_); }

  // The current value, which is marked seen.
  T borrow_and_update() {
    auto [value, version] = state_->load();
    seen_ = version;
    return value;
  }

  // Waits for a change: true for a new value (marked seen), false once the sender is gone.
  net::awaitable<bool> changed() {
    if (!own_notify_) {
      own_notify_ = std::make_shared<Notify>(co_await net::this_coro::executor);
      state_->watch(own_notify_);
    }
    for (;;) {
      auto [value, version] = state_->load();
      if (version != seen_) {
        seen_ = version;
        co_return true;
      }
      if (state_->changed_since(seen_)) co_return false;
      co_await own_notify_->wait();
    }
  }

  // Routes change notifications to `notify`, for a task that waits on several inputs.
  void set_notify(std::shared_ptr<Notify> notify) {
    own_notify_ = notify;
    state_->watch(std::move(notify));
  }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> watch(U);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {
    state_->add_receiver();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
  std::shared_ptr<Notify> own_notify_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace quornvale_core::runtime
