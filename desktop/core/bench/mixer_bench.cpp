#include "mixer.hpp"

#include <benchmark/benchmark.h>

namespace {

using quornvale_core::mixer::StereoMixer;
using quornvale_core::types::Channel;
using quornvale_core::types::Frame;

// One 20 ms period at the real rates: the microphone delivers 320 samples (one 10 ms-ish block
// pair from a 48 kHz device), the tap two 160-sample halves of its 640-byte blocks, and the
// supervisor takes one chunk.
void BM_PushAndChunk(benchmark::State& state) {
  StereoMixer mixer;
  const std::vector<std::int16_t> mic(320, 1000), remote(320, -1000);
  for (auto _ : state) {
    mixer.push(Frame{mic, Channel::mic});
    mixer.push(Frame{remote, Channel::remote});
    auto chunk = mixer.next_chunk();
    benchmark::DoNotOptimize(chunk);
  }
  state.SetLabel("ns per 20 ms chunk");
}
BENCHMARK(BM_PushAndChunk);

}  // namespace
