#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// What the resamplers' benchmarks measure, the same way for ours and for two packaged peers.
namespace quornvale_dsp::bench {

// One resampler as the benchmarks drive it: interleaved float blocks in, its 16 kHz output as
// floats within ±1 out.
using Convert = std::function<std::vector<float>(std::span<const float> block)>;
// Makes a fresh one for an input rate and a channel count.
using Make = std::function<Convert(double rate, unsigned channels)>;

// Registers, under `name`:
// - "figures/{name}/{rate}" at 48 kHz and 44.1 kHz, one pass each, with the counters
//   alias_9k_dB, alias_12k_dB, alias_20k_dB (a tone's level where it folds to, relative to a
//   1 kHz tone's level), pass_6k5_dB (a 6.5 kHz tone's level, relative to the same),
//   delay_ms (how late the output stream shows the input, at 100 Hz) and held_ms (input taken
//   in but not yet given out after a call, on average);
// - "speed/{name}": 48 kHz stereo blocks of 480 frames, with x_real_time (seconds of audio per
//   second of one core).
void register_resampler(const std::string& name, Make make);

// 16-bit samples as the floats within ±1 that they stand for.
std::vector<float> as_floats(std::span<const std::int16_t> samples);

// The peers, each fed the same down-mix to mono as ours: soxr's high quality (its default) and
// libsamplerate's fastest sinc converter.
Make soxr_hq();
Make src_sinc_fastest();

}  // namespace quornvale_dsp::bench
