#pragma once

#include <cstdint>
#include <span>

namespace quornvale_tap::capture {

// Where the capture path writes its samples: one call per block, the whole block at once.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quornvale_tap::capture
