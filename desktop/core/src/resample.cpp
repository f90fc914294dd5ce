#include "resample.hpp"

#include "divider.hpp"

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
  const quornvale_dsp::Divider mean(channel_count_);
  for (std::size_t k = 0; k < frames; ++k) {
    const float* frame = block.data() + k * channel_count_;
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channel_count_; ++c) sum += frame[c];
    mono_[k] = mean(sum);
  }

  // Room for every output, as the block can give at most ⌊frames ÷ ratio⌋ + 2 of them; the sum
  // runs on in a local, in the same order.
  std::vector<std::int16_t> out(static_cast<std::size_t>(static_cast<double>(frames) / filter_.ratio()) + 2);
  std::size_t made = 0;
  float level_sum = level_sum_;
  filter_.process(mono_, [&](float value) {
    const float y = std::clamp(value, -1.0f, 1.0f);
    level_sum += y * y;
    out[made++] = to_sample(y);
  });
  level_sum_ = level_sum;
  level_count_ += static_cast<std::uint32_t>(made);
  out.resize(made);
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
