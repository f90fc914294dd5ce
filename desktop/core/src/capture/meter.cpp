/*
 * Keeps a float level as raw bits in one shared atomic word.
 */
#include "capture/meter.hpp"

#include <bit>

namespace quornvale_core::capture {

// Stops the build on platforms where set or get could take a hidden lock.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

Meter::Meter() : bits_(std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f))) {}

void Meter::set(float level) const { bits_->store(std::bit_cast<std::uint32_t>(level), std::memory_order_relaxed); }

float Meter::get() const { return std::bit_cast<float>(bits_->load(std::memory_order_relaxed)); }

}  // namespace quornvale_core::capture
