#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quornvale_core::capture {

// A shared level cell: one 32-bit float kept in an atomic 32-bit word. Copies share the cell.
// Only the latest value matters, so both sides use relaxed ordering and never wait.
//
// Thread safety: any thread; lock-free.
class Meter {
 public:
  Meter();

  void set(float level) const;
  float get() const;

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> bits_;
};

}  // namespace quornvale_core::capture
