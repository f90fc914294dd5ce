#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

// The open sockets of the listener, each counted from its accept until it ends, and which of them
// may be ended to make room for others: each is idle while it waits for its client (for a request,
// for a stream's next message, for the answer to a close) and busy while the service works or
// writes for it. When the connections run short, the one that has waited longest goes first.
namespace quornvale_devservice::net {

// Thread safety: any thread.
class Connections {
 public:
  class Entry;
  using Handle = std::shared_ptr<Entry>;

  // Registers a connection, busy; `close` ends it unless it got busy meanwhile (called from any
  // thread, each time the connection is chosen to make room).
  Handle add(std::function<void()> close);
  // Forgets a connection: its socket ended.
  void remove(const Handle& handle);
  void set_idle(const Handle& handle, bool idle);
  // Asks the connection that has been idle longest to end; false when none is idle. It counts
  // until its socket has ended.
  bool close_oldest_idle();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::size_t size_ = 0;
  std::list<Handle> idle_;  // longest idle first
};

}  // namespace quornvale_devservice::net
