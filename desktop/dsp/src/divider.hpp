#pragma once

#include <cstddef>

namespace quornvale_dsp {

// Divides by one count over and over, as a multiplication by its inverse where that gives the
// same result (a power of two), which costs a fraction of a division.
class Divider {
 public:
  explicit Divider(std::size_t count)
      : divisor_(static_cast<float>(count)), inverse_(1.0f / divisor_), exact_((count & (count - 1)) == 0) {}

  float operator()(float value) const { return exact_ ? value * inverse_ : value / divisor_; }

 private:
  float divisor_;
  float inverse_;
  bool exact_;
};

}  // namespace quornvale_dsp
