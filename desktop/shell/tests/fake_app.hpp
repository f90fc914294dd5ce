/*
 * Lets tests run code written against App, Window and Keyring and then look at what it did.
 * RecordingApp puts emitted events in one list under a mutex, hands them to the listeners and
 * wakes waiting tests; the waits for a named event return positions in that list, which also give
 * the order. FakeWindow logs an operation before it may fail on request, and changes its state
 * only on success. MemoryKeyring answers at once from a map.
 */
#pragma once

#include "app.hpp"
#include "secrets.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The shell as the toolkit-free code sees it, in memory: recorded events with working listeners,
// and windows that keep their state and a log of what was asked of them.
namespace quornvale_desktop_lib::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quornvale_core::Error;
using quornvale_core::Result;

// Payloads are compared as text, so the order of keys and the form of numbers in the JSON count.
struct Emitted {
  std::string event;
  std::string payload;
  bool operator==(const Emitted&) const = default;
};

// GoogleTest uses this to print events when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const Emitted& e) { return out << e.event << " " << e.payload; }

class FakeWindow final : public Window {
 public:
  bool visible = false;
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  PhysicalSize outer{380, 330};
  bool on_top = false;
  bool is_visible_fails = false;
  std::optional<std::string> fail;  // the operation that fails, with the text "{operation} failed"
  std::vector<std::string> calls;

  Result<void> set_size(double w, double h) override {
    if (auto failed = act("set_size")) return *failed;
    width = w;
    height = h;
    return {};
  }
  Result<void> hide() override {
    if (auto failed = act("hide")) return *failed;
    visible = false;
    return {};
  }
  Result<void> show() override {
    if (auto failed = act("show")) return *failed;
    visible = true;
    return {};
  }
  Result<void> set_focus() override { return act("set_focus").value_or(Result<void>{}); }
  // Has its own failure flag and does not look at `fail`, so it can fail together with another
  // operation.
  Result<bool> is_visible() override {
    calls.push_back("is_visible");
    if (is_visible_fails) return Error("is_visible failed");
    return visible;
  }
  Result<PhysicalSize> outer_size() override {
    // The error has to be moved out, because the failed result carries no value type and this
    // method returns a size.
    if (auto failed = act("outer_size")) return failed->take_error();
    return outer;
  }
  Result<void> set_position(std::int32_t px, std::int32_t py) override {
    if (auto failed = act("set_position")) return *failed;
    x = px;
    y = py;
    return {};
  }
  Result<void> set_always_on_top(bool on) override {
    if (auto failed = act("set_always_on_top")) return *failed;
    on_top = on;
    return {};
  }
  Result<void> set_content_protected(bool) override { return act("set_content_protected").value_or(Result<void>{}); }

 private:
  // Logs the operation, failing or not, and returns a result only when the caller must stop and
  // pass the failure on. None means carry on; an unset `fail` equals no operation.
  std::optional<Result<void>> act(const std::string& operation) {
    calls.push_back(operation);
    if (fail == operation) return Result<void>(Error(operation + " failed"));
    return std::nullopt;
  }
};

// Records every event; listeners run on the emitting thread; main-thread jobs run at once.
class RecordingApp final : public App {
 public:
  // The transparent comparison lets `window()` search by string view without building a string.
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
  std::optional<PhysicalSize> monitor = PhysicalSize{1280, 800};
  bool monitor_fails = false;

  // Adding a label a second time destroys the earlier window, and references to it become invalid.
  FakeWindow& add_window(const std::string& label) { return *(windows[label] = std::make_unique<FakeWindow>()); }

  void emit(std::string_view event, std::string_view payload) override {
    // Matching listeners are copied under the lock and called after it is released, so a listener
    // may itself emit, listen or unlisten without a deadlock. One removed meanwhile may still get
    // this event.
    std::vector<Listener> called;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::string(payload)});
      for (const auto& [id, entry] : listeners_) {
        if (entry.first == event) called.push_back(entry.second);
      }
      changed_.notify_all();
    }
    for (const auto& listener : called) listener(payload);
  }

  ListenerId listen(std::string event, Listener listener) override {
    std::lock_guard lock(mutex_);
    listeners_.emplace(next_, std::make_pair(std::move(event), std::move(listener)));
    return next_++;
  }
  void unlisten(ListenerId id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  // Runs on the calling thread before returning, so tests need no event loop.
  void run_on_main(std::function<void()> job) override { job(); }
  Window* window(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Result<std::optional<PhysicalSize>> primary_monitor() override {
    if (monitor_fails) return Error("monitor failed");
    return monitor;
  }
  void ready_to_quit(std::string_view) override {}

  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t listener_count() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
  }

  // Waits for an event named `event` whose payload passes `test`; its index, or none after
  // `timeout`.
  std::optional<std::size_t> wait_until(const std::string& event, const std::function<bool(const std::string&)>& test,
                                        Clock::duration timeout = 30s) const {
    // Every wakeup searches from the first event, so one emitted before the call counts and the
    // earliest match is returned. `test` runs with the mutex held and must not call back into the
    // app.
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].event == event && test(events_[i].payload)) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until at least `count` events have been emitted; false after `timeout`.
  bool wait_for_count(std::size_t count, Clock::duration timeout = 30s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

  // The same for a payload that contains `part`.
  std::optional<std::size_t> wait_for(const std::string& event, const std::string& part = "") const {
    // An empty `part` is found in every payload, so the default waits for the event's name alone.
    return wait_until(event, [&](const std::string& payload) { return payload.find(part) != std::string::npos; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> events_;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
  ListenerId next_ = 1;
};

// The item store in memory.
class MemoryKeyring final : public Keyring {
 public:
  Result<std::optional<std::string>> get(std::string_view account) override {
    auto it = items_.find(std::string(account));
    // A missing item is a successful result without a value, not an error.
    return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view account, std::string_view data) override {
    items_[std::string(account)] = data;
    return {};
  }
  Result<void> remove(std::string_view account) override {
    // Removing an item that is not there also succeeds.
    items_.erase(std::string(account));
    return {};
  }
  bool can_store() override { return true; }
  void cancel() override {}

 private:
  std::map<std::string, std::string> items_;
};

}  // namespace quornvale_desktop_lib::testing
