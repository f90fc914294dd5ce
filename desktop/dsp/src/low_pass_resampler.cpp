/*
 * Sets up the resampler with a history of silence one sample shorter than the filter, so that even
 * the first output has a full row of samples.
 */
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

}  // namespace quornvale_dsp
