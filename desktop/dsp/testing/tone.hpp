#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

// Tones in, levels out: what the tests and benchmarks of the resamplers measure with.
namespace quornvale_dsp::testing {

// `frames` frames of a sine at `hz` and `rate`, the same on each of `channels` interleaved
// channels, from frame `first` of the tone on (so that blocks cut from one tone join up).
inline std::vector<float> sine(double hz, double rate, std::size_t first, std::size_t frames, unsigned channels = 1,
                               double amplitude = 0.5) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first + i) / rate;
    const auto value = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * t));
    for (unsigned c = 0; c < channels; ++c) out[i * channels + c] = value;
  }
  return out;
}

// The component of `samples` (at `rate`) at `hz`, through a Hann window: its magnitude is the
// amplitude of a sine at that frequency in the samples' own unit, and its phase is that of a
// cosine starting at the first sample.
template <class Sample>
std::complex<double> component_at(std::span<const Sample> samples, double hz, double rate) {
  std::complex<double> sum = 0.0;
  double weights = 0.0;
  const double n = static_cast<double>(samples.size());
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / n);
    sum += w * static_cast<double>(samples[j]) *
           std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(j) / rate);
    weights += w;
  }
  return sum * 2.0 / weights;
}

template <class Sample>
double amplitude_at(std::span<const Sample> samples, double hz, double rate) {
  return std::abs(component_at(samples, hz, rate));
}

inline double decibels(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-15)); }

// The level at `hz` of a 16 kHz output from 0.25 s to 0.75 s, past the filter's start, in dB
// relative to a sine of `amplitude`; not a number when the output is shorter than that.
template <class Sample>
double settled_level_db(const std::vector<Sample>& out, double hz, double amplitude) {
  constexpr std::size_t from = 4000;
  constexpr std::size_t length = 8000;
  if (out.size() < from + length) return std::numeric_limits<double>::quiet_NaN();
  return decibels(amplitude_at(std::span<const Sample>(out).subspan(from, length), hz, 16000.0) / amplitude);
}

// Where a tone above 8 kHz lands once sampled at 16 kHz.
inline double folded(double hz) { return std::abs(hz - 16000.0 * std::round(hz / 16000.0)); }

}  // namespace quornvale_dsp::testing
