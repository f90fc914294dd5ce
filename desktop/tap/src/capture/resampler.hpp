#pragma once

#include "capture/byte_sink.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace quornvale_tap::capture {

inline constexpr double out_rate = 16000.0;

// Linear-interpolation resampler from the tap's rate to 16 kHz signed 16-bit. Between blocks it
// keeps the input position of the next output sample and the block's last sample, so that the
// output runs on seamlessly from one block to the next.
//
// Thread safety: none; one thread calls emit() at a time.
class Resampler {
 public:
  explicit Resampler(double ratio);

  // Starts afresh at a new ratio (input samples per output sample, above 0). The carried sample
  // stays stored but is not used until a block has set it again.
  void reset(double ratio);

  // Resamples one mono block and writes its output samples, little-endian, to the sink in one
  // write (which carries no bytes when the block yields no sample). An empty block does nothing.
  void emit(std::span<const float> mono, ByteSink& sink);

  double ratio() const { return ratio_; }
  double position() const { return position_; }
  float carry() const { return carry_; }
  bool have_carry() const { return have_carry_; }

 private:
  double ratio_;
  double position_ = 0.0;
  float carry_ = 0.0f;
  bool have_carry_ = false;
  std::vector<float> work_;
  std::vector<std::uint8_t> out_;
};

}  // namespace quornvale_tap::capture
