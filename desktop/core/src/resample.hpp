#pragma once

#include "low_pass_resampler.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quornvale_core::resample {

// Turns interleaved float blocks at a device's rate into 16 kHz mono signed 16-bit samples, and
// gathers the sums for the level of what it produced. The mono signal passes a low-pass filter
// before it is sampled at 16 kHz, so that nothing above 8 kHz folds into the speech; the filter
// delays it by about a millisecond. The position of the next output and the filter's history
// carry over from block to block, so the output runs on without a seam.
//
// Thread safety: none; the microphone's data callback owns it.
class Resampler {
 public:
  static constexpr double output_rate = quornvale_dsp::LowPassResampler::output_rate;

  // `sample_rate` must be above 0 (std::invalid_argument otherwise); a channel count of 0 is
  // taken as 1.
  Resampler(std::uint32_t channel_count, std::uint32_t sample_rate);

  // The output samples of one block (possibly none). Samples after the last whole frame are
  // ignored; a block without a whole frame changes nothing.
  std::vector<std::int16_t> process(std::span<const float> block);

  // min(1, 4 × RMS) of the output since the last call (0 when there was none), and starts the
  // next sum.
  float take_level();

  double read_pos() const { return filter_.position(); }
  std::optional<float> carried() const { return filter_.carried(); }

 private:
  std::uint32_t channel_count_;
  quornvale_dsp::LowPassResampler filter_;
  std::vector<float> mono_;  // the block's frames, mixed down
  float level_sum_ = 0.0f;
  std::uint32_t level_count_ = 0;
};

}  // namespace quornvale_core::resample
