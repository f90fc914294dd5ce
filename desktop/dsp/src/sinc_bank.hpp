#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quornvale_dsp {

// The coefficients of a Kaiser-windowed sinc low-pass for one input rate, as a polyphase bank:
// one row of taps for each fraction of an input sample at which an output may fall. At 16 kHz
// and above the pass band reaches 6.6 kHz and everything from 9 kHz on is at least 70 dB down,
// so what folds over in the step to 16 kHz lands above 7 kHz and far below the speech. Below
// 16 kHz the same shape scales to the input's own Nyquist frequency.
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
    const auto phase = static_cast<std::size_t>(fraction * static_cast<double>(phases_) + 0.5);
    return {rows_.data() + phase * taps_, taps_};
  }

 private:
  std::size_t phases_;  // rows per input sample
  std::size_t taps_;
  std::size_t delay_;
  std::vector<float> rows_;  // phases_ + 1 rows: the last one is for a fraction that rounds up to 1
};

// The dot product of two equally long runs whose length is a multiple of 8.
float dot(const float* a, const float* b, std::size_t n);

}  // namespace quornvale_dsp
