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

}  // namespace

Resampler::Resampler(std::uint32_t channel_count, std::uint32_t sample_rate)
    : channel_count_(std::max<std::uint32_t>(channel_count, 1)), step_ratio_(sample_rate / output_rate) {
  // A step of 0 would never leave the interpolation loop.
  if (sample_rate == 0) throw std::invalid_argument("sample rate 0");
}

std::vector<std::int16_t> Resampler::process(std::span<const float> block) {
  const std::size_t frames = block.size() / channel_count_;
  if (frames == 0) return {};

  // The working buffer, read in place: the carried sample first, then the mean of each frame.
  const std::size_t lead = carried_ ? 1 : 0;
  const auto x = [&](std::size_t k) {
    if (k < lead) return *carried_;
    const float* frame = block.data() + (k - lead) * channel_count_;
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channel_count_; ++c) sum += frame[c];
    return sum / static_cast<float>(channel_count_);
  };
  const double last = static_cast<double>(frames + lead - 1);

  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(frames) / step_ratio_) + 2);
  double p = read_pos_;
  while (p < last) {
    const auto i = static_cast<std::size_t>(p);
    const auto f = static_cast<float>(p - static_cast<double>(i));
    const float a = x(i);
    const float y = std::clamp(a + (x(i + 1) - a) * f, -1.0f, 1.0f);
    level_sum_ += y * y;
    ++level_count_;
    out.push_back(to_sample(y));
    p += step_ratio_;
  }
  carried_ = x(frames + lead - 1);
  read_pos_ = p - last;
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
