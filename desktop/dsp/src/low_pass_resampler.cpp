#include "low_pass_resampler.hpp"

namespace quornvale_dsp {

LowPassResampler::LowPassResampler(double input_rate)
    : bank_(input_rate),
      input_rate_(input_rate),
      ratio_(input_rate / output_rate),
      history_(bank_.taps() - 1),
      work_(history_, 0.0f) {}

std::optional<float> LowPassResampler::carried() const {
  if (!carried_) return std::nullopt;
  return work_.back();
}

double LowPassResampler::delay_seconds() const { return static_cast<double>(bank_.delay()) / input_rate_; }

float LowPassResampler::value_at(std::size_t newest, double fraction) const {
  const std::span<const float> row = bank_.row(fraction);
  return dot(work_.data() + newest + 1 - row.size(), row.data(), row.size());
}

}  // namespace quornvale_dsp
