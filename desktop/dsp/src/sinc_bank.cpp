#include "sinc_bank.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>

namespace quornvale_dsp {
namespace {

constexpr double output_rate = 16000.0;
// Shares of the narrower side's Nyquist frequency (8 kHz from 16 kHz on): the cutoff at 7.8 kHz
// and a transition 2.4 kHz wide put the pass-band edge at 6.6 kHz and the stop band at 9 kHz.
constexpr double cutoff_share = 0.975;
constexpr double transition_share = 0.3;
// Kaiser's estimate of the length for 63.5 dB is the longest that keeps 80 taps at 48 kHz; the
// filter does better than the estimate (9 kHz comes out 72 dB down or more).
constexpr double stop_band_db = 63.5;
// A rate whose step to 16 kHz is no ratio of small whole numbers gets this many rows per input
// sample; the nearest is used, at most 1/2048 of a sample away.
constexpr std::size_t max_phases = 1024;
constexpr std::size_t lane_width = 8;

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 100 && term > 1e-12 * sum; ++k) {
    const double factor = x / (2.0 * k);
    term *= factor * factor;
    sum += term;
  }
  return sum;
}

// Rows per input sample: exact for the usual rates (1 at 48 kHz, 160 at 44.1 kHz).
std::size_t phase_count(double input_rate) {
  if (input_rate == std::floor(input_rate) && input_rate <= 1e9) {
    const auto whole = static_cast<std::uint64_t>(input_rate);
    const std::uint64_t phases = 16000 / std::gcd(whole, std::uint64_t{16000});
    if (phases <= max_phases) return static_cast<std::size_t>(phases);
  }
  return max_phases;
}

}  // namespace

SincBank::SincBank(double input_rate)
    : phases_(phase_count(input_rate)), phase_scale_(static_cast<double>(phases_)) {
  const double nyquist = std::min(input_rate, output_rate) / 2.0;
  const double cutoff = cutoff_share * nyquist / input_rate;  // cycles per input sample
  const double transition = transition_share * nyquist / input_rate;
  // Kaiser's estimates of the window's shape and of the length that reaches the stop band.
  const double beta = 0.1102 * (stop_band_db - 8.7);
  const double length = (stop_band_db - 7.95) / (2.285 * 2.0 * std::numbers::pi * transition);
  delay_ = static_cast<std::size_t>(std::ceil(length / 2.0));
  const double radius = static_cast<double>(delay_ + 1);  // the window is 0 from here on
  taps_ = (2 * delay_ + 2 + lane_width - 1) / lane_width * lane_width;

  const double window_scale = 1.0 / bessel_i0(beta);
  const auto kernel = [&](double t) {
    if (std::abs(t) >= radius) return 0.0;
    const double ideal = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
    const double u = t / radius;
    return ideal * bessel_i0(beta * std::sqrt(1.0 - u * u)) * window_scale;
  };

  rows_.resize((phases_ + 1) * taps_);
  std::vector<double> row(taps_);
  for (std::size_t phase = 0; phase <= phases_; ++phase) {
    const double fraction = static_cast<double>(phase) / static_cast<double>(phases_);
    // Element e meets input sample i + 1 − m, m = taps − 1 − e, which lies t samples before the
    // filtered value's time, i + fraction − delay.
    for (std::size_t e = 0; e < taps_; ++e) {
      const double m = static_cast<double>(taps_ - 1 - e);
      row[e] = kernel(fraction - static_cast<double>(delay_) - 1.0 + m);
    }
    // Each row passes a constant unchanged, so no fraction colours the output.
    const double sum = std::accumulate(row.begin(), row.end(), 0.0);
    std::transform(row.begin(), row.end(), rows_.begin() + static_cast<std::ptrdiff_t>(phase * taps_),
                   [sum](double c) { return static_cast<float>(c / sum); });
  }
}

}  // namespace quornvale_dsp
