#include "capture/resampler.hpp"

#include <algorithm>
#include <cstddef>

namespace quornvale_tap::capture {
namespace {

// y ≥ 1 (and a y that is not a number) gives 32767, y ≤ −1 gives −32767; truncated toward zero.
std::int16_t to_sample(float y) {
  const float v = y < 1.0f ? std::max(y, -1.0f) * 32767.0f : 32767.0f;
  return static_cast<std::int16_t>(v);
}

}  // namespace

Resampler::Resampler(double sample_rate) : filter_(sample_rate) {}

void Resampler::emit(std::span<const float> mono, ByteSink& sink) {
  if (mono.empty()) return;
  // Room for every output, as the block can give at most ⌊m ÷ ratio⌋ + 2 of them.
  out_.resize((static_cast<std::size_t>(static_cast<double>(mono.size()) / ratio()) + 2) * 2);
  std::size_t written = 0;
  filter_.process(mono, [&](float y) {
    const auto sample = static_cast<std::uint16_t>(to_sample(y));
    out_[written++] = static_cast<std::uint8_t>(sample & 0xFF);
    out_[written++] = static_cast<std::uint8_t>(sample >> 8);
  });
  sink.write(std::span(out_).first(written));
}

}  // namespace quornvale_tap::capture
