#include "resample.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quornvale_core::resample {
namespace {

// y × 32767 truncated toward zero; a y that is not a number gives silence.
std::int16_t to_sample(float y) {
  const float v = y * 32767.0f;
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// A filter for a rate of 0 would never step forward.
std::uint32_t checked(std::uint32_t sample_rate) {
  if (sample_rate == 0) throw std::invalid_argument("sample rate 0");
  return sample_rate;
}

}  // namespace

Resampler::Resampler(std::uint32_t channel_count, std::uint32_t sample_rate)
    : channel_count_(std::max<std::uint32_t>(channel_count, 1)), filter_(checked(sample_rate)) {}

std::vector<std::int16_t> Resampler::process(std::span<const float> block) {
  const std::size_t frames = block.size() / channel_count_;
  if (frames == 0) return {};

  // Each frame's mean: its channels added in order from 0, then divided by their count.
  mono_.resize(frames);
  if (channel_count_ == 2) {
    // The usual case, in a loop the compiler can unroll (it divides by 2 as it multiplies by 0.5).
    for (std::size_t k = 0; k < frames; ++k) mono_[k] = (0.0f + block[2 * k] + block[2 * k + 1]) / 2.0f;
  } else {
    for (std::size_t k = 0; k < frames; ++k) {
      const float* frame = block.data() + k * channel_count_;
      float sum = 0.0f;
      for (std::uint32_t c = 0; c < channel_count_; ++c) sum += frame[c];
      mono_[k] = sum / static_cast<float>(channel_count_);
    }
  }

  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(frames) / filter_.ratio()) + 2);
  filter_.process(mono_, [&](float value) {
    const float y = std::clamp(value, -1.0f, 1.0f);
    level_sum_ += y * y;
    ++level_count_;
    out.push_back(to_sample(y));
  });
  return out;
}

float Resampler::take_level() {
  if (level_count_ == 0) return 0.0f;
  const float rms = std::sqrt(level_sum_ / static_cast<float>(level_count_));
  level_sum_ = 0.0f;
  level_count_ = 0;
  const float level = 4.0f * rms;
  return std::isnan(level) ? 1.0f : std::min(1.0f, level);
}

}  // namespace quornvale_core::resample
