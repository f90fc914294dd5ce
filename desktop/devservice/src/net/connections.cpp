/*
 * Counts registered connections and keeps the idle ones in a list, all under one mutex. An entry's
 * idle_at is set exactly while it is in that list, so it can be unlinked without a search.
 */
#include "net/connections.hpp"

#include <optional>

namespace quornvale_devservice::net {

class Connections::Entry {
 public:
  explicit Entry(std::function<void()> close) : close(std::move(close)) {}
  std::function<void()> close;
  bool registered = true;
  std::optional<std::list<Handle>::iterator> idle_at;
};

Connections::Handle Connections::add(std::function<void()> close) {
  auto handle = std::make_shared<Entry>(std::move(close));
  std::lock_guard lock(mutex_);
  ++size_;
  return handle;
}

void Connections::remove(const Handle& handle) {
  std::lock_guard lock(mutex_);
  // A repeated remove ends here, so size_ drops once per connection.
  if (!handle->registered) return;
  handle->registered = false;
  --size_;
  if (handle->idle_at) idle_.erase(*handle->idle_at);
  handle->idle_at.reset();
}

void Connections::set_idle(const Handle& handle, bool idle) {
  std::lock_guard lock(mutex_);
  if (!handle->registered || idle == handle->idle_at.has_value()) return;
  if (idle) {
    handle->idle_at = idle_.insert(idle_.end(), handle);
  } else {
    idle_.erase(*handle->idle_at);
    handle->idle_at.reset();
  }
}

bool Connections::close_oldest_idle() {
  Handle oldest;
  {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return false;
    oldest = idle_.front();
    // The entry leaves the list but stays registered, so the next call picks another one.
    idle_.pop_front();
    oldest->idle_at.reset();
  }
  // Called after the lock is released, so the callback may call back into this object without
  // deadlocking.
  oldest->close();
  return true;
}

std::size_t Connections::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace quornvale_devservice::net
