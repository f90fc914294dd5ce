#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

// The open connections of the listener that may be ended to make room for others: each is idle
// while it waits for a request (the next one of a kept-alive connection, or a first one that has
// not come yet) and busy while its request is answered. When the connections run short, the one
// that has waited longest goes first.
namespace quornvale_devservice::net {

// Thread safety: any thread.
class Connections {
 public:
  class Entry;
  using Handle = std::shared_ptr<Entry>;

  // Registers a connection, busy; `close` ends it unless it got busy meanwhile (called at most
  // once, from any thread).
  Handle add(std::function<void()> close);
  // Forgets a connection: it ended, or it may no longer be ended from here.
  void remove(const Handle& handle);
  void set_idle(const Handle& handle, bool idle);
  // Ends the connection that has been idle longest and forgets it; false when none is idle.
  bool close_oldest_idle();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::size_t size_ = 0;
  std::list<Handle> idle_;  // longest idle first
};

}  // namespace quornvale_devservice::net
