#pragma once

#include "sinc_bank.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quornvale_dsp {

// Resamples a mono stream of floats to 16 kHz through the low-pass of `SincBank`, one block at
// a time. Output samples fall at the same positions as in plain interpolation between
// neighbouring samples: the first at the first sample of the stream, each next one `ratio()`
// samples further, and one is made as soon as the input sample after its position has come. Its
// value is the filtered signal `delay()` input samples earlier, with silence before the stream.
// Between blocks it keeps the position of the next output and the filter's history, whose newest
// sample is the carried one.
//
// Thread safety: none; one thread at a time.
class LowPassResampler {
 public:
  static constexpr double output_rate = 16000.0;

  // `input_rate` must be above 0.
  explicit LowPassResampler(double input_rate);

  // Hands each output value of one block to `emit`, in order; the values are not clamped (a
  // sample that is not a number spoils the outputs whose filter reaches it). An empty block
  // changes nothing.
  template <class Emit>
  void process(std::span<const float> block, Emit&& emit) {
    if (block.empty()) return;
    // The working buffer starts with the carried sample when there is one; the history before it
    // stays in front.
    const std::size_t start = history_ - (carried_ ? 1 : 0);
    work_.insert(work_.end(), block.begin(), block.end());
    const double last = static_cast<double>(work_.size() - 1 - start);
    double p = position_;
    while (p < last) {
      const auto i = static_cast<std::int64_t>(p);  // a signed conversion is one instruction
      emit(value_at(start + static_cast<std::size_t>(i) + 1, p - static_cast<double>(i)));
      p += ratio_;
    }
    position_ = p - last;
    carried_ = true;
    work_.erase(work_.begin(), work_.end() - static_cast<std::ptrdiff_t>(history_));
  }

  // Input samples per output sample.
  double ratio() const { return ratio_; }
  // Where the next output falls, counted in the next block's working buffer; never negative.
  double position() const { return position_; }
  // The last sample of the previous block; none before the first block.
  std::optional<float> carried() const;
  // What the filter adds to the time from an input sample to its output, in seconds.
  double delay_seconds() const;

 private:
  // The filtered value for a fraction past the sample before `newest` (an index in `work_`).
  float value_at(std::size_t newest, double fraction) const {
    const std::span<const float> row = bank_.row(fraction);
    return dot(work_.data() + newest + 1 - row.size(), row.data(), row.size());
  }

  SincBank bank_;
  double input_rate_;
  double ratio_;
  std::size_t history_;  // samples kept from block to block
  double position_ = 0.0;
  bool carried_ = false;
  std::vector<float> work_;  // the history, then, during a call, the block
};

}  // namespace quornvale_dsp
