#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quornvale_core::resample {

// Turns interleaved float blocks at a device's rate into 16 kHz mono signed 16-bit samples by
// linear interpolation, and gathers the sums for the level of what it produced. The position
// between input frames carries over from block to block, together with the last mono sample,
// so that the output runs on without a seam.
//
// Thread safety: none; the microphone's data callback owns it.
class Resampler {
 public:
  static constexpr double output_rate = 16000.0;

  // `sample_rate` must be above 0 (std::invalid_argument otherwise); a channel count of 0 is
  // taken as 1.
  Resampler(std::uint32_t channel_count, std::uint32_t sample_rate);

  // The output samples of one block (possibly none). Samples after the last whole frame are
  // ignored; a block without a whole frame changes nothing.
  std::vector<std::int16_t> process(std::span<const float> block);

  // min(1, 4 × RMS) of the output since the last call (0 when there was none), and starts the
  // next sum.
  float take_level();

  double read_pos() const { return read_pos_; }
  std::optional<float> carried() const { return carried_; }

 private:
  std::optional<float> carried_;
  std::uint32_t channel_count_;
  double step_ratio_;  // input frames per output sample
  double read_pos_ = 0.0;
  float level_sum_ = 0.0f;
  std::uint32_t level_count_ = 0;
};

}  // namespace quornvale_core::resample
