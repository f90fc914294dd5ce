#include "resample.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace {

using quornvale_core::resample::Resampler;

constexpr std::size_t block_frames = 480;  // 10 ms at 48 kHz
constexpr double block_seconds = 0.010;

// A 440 Hz tone on both channels, a little apart so that the down-mix has work to do.
std::vector<float> stereo_block() {
  std::vector<float> block(block_frames * 2);
  for (std::size_t i = 0; i < block_frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    block[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * t));
    block[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * t + 0.3));
  }
  return block;
}

// What one would write first: down-mix the block into a buffer behind the last sample of the
// previous one, then read it at steps of 3 frames from a position that carries over.
class LinearBaseline {
 public:
  std::vector<std::int16_t> process(std::span<const float> block) {
    std::vector<float> mono;
    mono.reserve(block.size() / 2 + 1);
    if (has_last_) mono.push_back(last_);
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) mono.push_back((block[i] + block[i + 1]) * 0.5f);
    std::vector<std::int16_t> out;
    const double end = static_cast<double>(mono.size() - 1);
    for (; pos_ < end; pos_ += 3.0) {
      const auto i = static_cast<std::size_t>(pos_);
      const auto f = static_cast<float>(pos_ - static_cast<double>(i));
      const float y = mono[i] + (mono[i + 1] - mono[i]) * f;
      out.push_back(static_cast<std::int16_t>(std::clamp(y, -1.0f, 1.0f) * 32767.0f));
    }
    pos_ -= end;
    last_ = mono.back();
    has_last_ = true;
    return out;
  }

 private:
  double pos_ = 0.0;
  float last_ = 0.0f;
  bool has_last_ = false;
};

// Resamples one block after another; reports the seconds of audio handled per second of one
// core's time.
template <class Resampling>
void BM_48kStereoBlocks(benchmark::State& state, Resampling resampler) {
  const auto block = stereo_block();
  for (auto _ : state) {
    auto out = resampler.process(block);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * block_seconds, benchmark::Counter::kIsRate);
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_48kStereoBlocks/resampler", BM_48kStereoBlocks<Resampler>, Resampler(2, 48000));
  benchmark::RegisterBenchmark("BM_48kStereoBlocks/linear_baseline", BM_48kStereoBlocks<LinearBaseline>,
                               LinearBaseline());
  return true;
}();

}  // namespace
