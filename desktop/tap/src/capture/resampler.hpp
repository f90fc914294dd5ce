#pragma once

#include "capture/byte_sink.hpp"
#include "low_pass_resampler.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace quornvale_tap::capture {

inline constexpr double out_rate = quornvale_dsp::LowPassResampler::output_rate;

// Resamples the tap's mono blocks to 16 kHz signed 16-bit, through a low-pass filter so that
// nothing above 8 kHz folds into the speech (it delays the audio by about a millisecond).
// Between blocks it keeps the input position of the next output sample and the filter's
// history, whose newest sample is the carried one, so the output runs on without a seam.
//
// Thread safety: none; one thread calls emit() at a time.
class Resampler {
 public:
  // `sample_rate`, the tap's rate, must be above 0. Designing the filter takes a moment, so a
  // new one is built away from the I/O thread.
  explicit Resampler(double sample_rate);

  // Resamples one mono block and writes its output samples, little-endian, to the sink in one
  // write (which carries no bytes when the block yields no sample). An empty block does nothing.
  void emit(std::span<const float> mono, ByteSink& sink);

  double ratio() const { return filter_.ratio(); }
  double position() const { return filter_.position(); }
  float carry() const { return filter_.carried().value_or(0.0f); }
  bool have_carry() const { return filter_.carried().has_value(); }

 private:
  quornvale_dsp::LowPassResampler filter_;
  std::vector<std::uint8_t> out_;
};

}  // namespace quornvale_tap::capture
