#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quornvale_dsp {

// The coefficients of a Kaiser-windowed sinc low-pass for one input rate, as a polyphase bank:
// one row of taps for each fraction of an input sample at which an output may fall. At 16 kHz
// and above the pass band reaches 6.6 kHz and everything from 9 kHz on is more than 60 dB down
// (72 dB and more at 44.1 and 48 kHz), so what folds over in the step to 16 kHz lands above
// 7 kHz and far below the speech. Below 16 kHz the same shape scales to the input's own Nyquist
// frequency.
//
// Thread safety: immutable once built.
class SincBank {
 public:
  // `input_rate` must be above 0; the output rate is 16 kHz.
  explicit SincBank(double input_rate);

  // Taps per row, a multiple of 8 so that rows can be summed eight at a time.
  std::size_t taps() const { return taps_; }
  // How far the filtered value lags the position it is asked for, in input samples.
  std::size_t delay() const { return delay_; }

  // The row for an output that falls `fraction` (0 ≤ fraction < 1) of a sample after input
  // sample i, to be applied to the `taps()` input samples that end with sample i + 1, oldest
  // first. The value it gives is the filtered signal `delay()` samples before the position.
  std::span<const float> row(double fraction) const {
    const auto phase = static_cast<std::int64_t>(fraction * phase_scale_ + 0.5);
    return {rows_.data() + static_cast<std::size_t>(phase) * taps_, taps_};
  }

 private:
  std::size_t phases_;  // rows per input sample
  double phase_scale_;  // the same, to multiply a fraction by
  std::size_t taps_;
  std::size_t delay_;
  std::vector<float> rows_;  // phases_ + 1 rows: the last one is for a fraction that rounds up to 1
};

// The dot product of two equally long runs whose length is a multiple of 8. Inline: it runs once
// for every output sample.
inline float dot(const float* a, const float* b, std::size_t n) {
  // Four lanes at a time (SSE2 is part of every x86-64) in independent sums, so that no sum
  // waits for the one before.
  using Lanes = float __attribute__((vector_size(16)));
  const auto load = [](const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  Lanes low{};
  Lanes high{};
  std::size_t i = 0;
  if (n % 16 != 0) {
    low = load(a) * load(b);
    high = load(a + 4) * load(b + 4);
    i = 8;
  }
  Lanes low2{};
  Lanes high2{};
  for (; i < n; i += 16) {
    low += load(a + i) * load(b + i);
    high += load(a + i + 4) * load(b + i + 4);
    low2 += load(a + i + 8) * load(b + i + 8);
    high2 += load(a + i + 12) * load(b + i + 12);
  }
  const Lanes sum = (low + low2) + (high + high2);
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

}  // namespace quornvale_dsp
