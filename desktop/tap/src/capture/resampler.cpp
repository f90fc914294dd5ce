#include "capture/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quornvale_tap::capture {
namespace {

// y ≥ 1 (and a y that is not a number) gives 32767, y ≤ −1 gives −32767; truncated toward zero.
std::int16_t to_sample(float y) {
  const float v = y < 1.0f ? std::max(y, -1.0f) * 32767.0f : 32767.0f;
  return static_cast<std::int16_t>(v);
}

}  // namespace

Resampler::Resampler(double ratio) : ratio_(ratio) {}

void Resampler::reset(double ratio) {
  ratio_ = ratio;
  position_ = 0.0;
  have_carry_ = false;
}

void Resampler::emit(std::span<const float> mono, ByteSink& sink) {
  if (mono.empty()) return;
  work_.clear();
  if (have_carry_) work_.push_back(carry_);
  work_.insert(work_.end(), mono.begin(), mono.end());
  const std::size_t n = work_.size();

  out_.clear();
  out_.reserve((static_cast<std::size_t>(static_cast<double>(mono.size()) / ratio_) + 2) * 2);
  double p = position_;
  while (p < static_cast<double>(n - 1)) {
    const auto i = static_cast<std::size_t>(p);
    const auto f = static_cast<float>(p - static_cast<double>(i));
    const float y = work_[i] + (work_[i + 1] - work_[i]) * f;
    const auto sample = static_cast<std::uint16_t>(to_sample(y));
    out_.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(sample >> 8));
    p += ratio_;
  }
  carry_ = work_[n - 1];
  have_carry_ = true;
  position_ = p - static_cast<double>(n - 1);

  sink.write(out_);
}

}  // namespace quornvale_tap::capture
