/*
 * Measures a resampler by sending tones through it and reading levels, delay and held-back input
 * from its 16 kHz output, and wraps soxr and libsamplerate so that they go through the same
 * measurements. Registration turns one Make into figure and speed benchmarks. Each tone run makes
 * a fresh converter and streams a second of sound through it in 10 ms blocks; levels and phase
 * come from a settled stretch of the result. A converter keeps its state between calls, so blocks
 * must reach it in order.
 */
#include "resampler_figures.hpp"

#include "tone.hpp"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace quornvale_dsp::bench {
namespace {

using testing::component_at;
using testing::decibels;
using testing::folded;
using testing::sine;

constexpr double output_rate = 16000.0;
constexpr double amplitude = 0.5;
// Measured over half a second, a quarter of a second into the output.
constexpr std::size_t measure_from = 4000;
// Half a second holds whole cycles of each tone measured here, such as 50 at 100 Hz.
constexpr std::size_t measure_length = 8000;

// Everything a resampler makes of `seconds` of a tone fed in blocks of 10 ms, and how much input
// it held back after each call past the first tenth of a second.
struct Run {
  std::vector<float> out;
  double held_seconds = 0.0;
};

Run run_tone(const Make& make, double rate, unsigned channels, double hz, double seconds) {
  Convert convert = make(rate, channels);
  const auto block = static_cast<std::size_t>(rate / 100);
  Run run;
  double held = 0.0;
  int calls = 0;
  // `first` also sets the tone's phase, so the blocks join without a jump.
  for (std::size_t first = 0; first < static_cast<std::size_t>(rate * seconds); first += block) {
    const auto part = convert(sine(hz, rate, first, block, channels, amplitude));
    run.out.insert(run.out.end(), part.begin(), part.end());
    const double taken = static_cast<double>(first + block) / rate;
    if (taken > 0.1) {
      // After 0.2 s of input, 3190 outputs stand for 0.199375 s, so 0.625 ms are held.
      held += taken - static_cast<double>(run.out.size()) / output_rate;
      ++calls;
    }
  }
  run.held_seconds = calls > 0 ? held / calls : 0.0;
  return run;
}

std::span<const float> measured(const Run& run) {
  // Too short an output gives an empty span, and a level or delay taken from it is not a number.
  // The span looks into `run`, which must outlive it.
  if (run.out.size() < measure_from + measure_length) return {};
  return std::span(run.out).subspan(measure_from, measure_length);
}

double level_at(const Make& make, double rate, double hz, double measured_hz) {
  return std::abs(component_at(measured(run_tone(make, rate, 1, hz, 1.0)), measured_hz, output_rate));
}

// A 100 Hz sine comes out as a cosine whose phase tells how late it is (within its 10 ms period).
double delay_seconds(const Make& make, double rate) {
  constexpr double hz = 100.0;
  const auto phase = std::arg(component_at(measured(run_tone(make, rate, 1, hz, 1.0)), hz, output_rate));
  const double start = static_cast<double>(measure_from) / output_rate;
  // A delay of 1 ms gives a phase of −0.7π, so this line yields 0.25 + 0.2π / 200π = 0.251 s. The
  // next takes off the 25 whole periods; its 1 ms of slack keeps a delay just below zero from
  // showing as almost 10 ms.
  double delay = start - (phase + std::numbers::pi / 2) / (2 * std::numbers::pi * hz);
  delay -= std::floor((delay + 0.001) * hz) / hz;
  return delay;
}

void figures(benchmark::State& state, const Make& make, double rate) {
  for (auto _ : state) {
    // Levels are taken against the same converter's 1 kHz level, so its overall gain cancels out.
    // The 9 kHz tone is looked for at 7 kHz, those at 12 and 20 kHz both at 4 kHz.
    const double reference = level_at(make, rate, 1000, 1000);
    const auto relative = [&](double hz, double measured_hz) {
      return decibels(level_at(make, rate, hz, measured_hz) / reference);
    };
    state.counters["alias_9k_dB"] = relative(9000, folded(9000));
    state.counters["alias_12k_dB"] = relative(12000, folded(12000));
    state.counters["alias_20k_dB"] = relative(20000, folded(20000));
    state.counters["pass_6k5_dB"] = relative(6500, 6500);
    state.counters["delay_ms"] = 1000 * delay_seconds(make, rate);
    state.counters["held_ms"] = 1000 * run_tone(make, rate, 1, 1000, 1.0).held_seconds;
  }
}

// A 440 Hz tone on both channels, a little apart so that the down-mix has work to do.
std::vector<float> stereo_block() {
  auto left = sine(440, 48000, 0, 480, 1, 0.5);
  std::vector<float> block(960);
  for (std::size_t i = 0; i < 480; ++i) {
    block[2 * i] = left[i];
    block[2 * i + 1] = 0.8f * left[(i + 7) % 480];
  }
  return block;
}

void speed(benchmark::State& state, const Make& make) {
  const auto block = stereo_block();
  // Made once, outside the timed loop, so set-up is not timed and the state runs on from block to
  // block.
  Convert convert = make(48000, 2);
  for (auto _ : state) {
    auto out = convert(block);
    benchmark::DoNotOptimize(out.data());
  }
  // Each pass is 10 ms of audio: 100,000 passes in 0.5 s of CPU time give 2000.
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.010, benchmark::Counter::kIsRate);
}

// Each frame's mean, as our resamplers mix down.
std::vector<float> mono_of(std::span<const float> block, unsigned channels) {
  std::vector<float> mono(block.size() / channels);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0f;
    for (unsigned c = 0; c < channels; ++c) sum += block[i * channels + c];
    mono[i] = sum / static_cast<float>(channels);
  }
  return mono;
}

}  // namespace

void register_resampler(const std::string& name, Make make) {
  // The lambdas copy `make` and the rate because the benchmarks run after this function has
  // returned. One pass is enough for the figures, as they do not depend on timing.
  for (const double rate : {48000.0, 44100.0}) {
    benchmark::RegisterBenchmark(("figures/" + name + "/" + std::to_string(static_cast<int>(rate))).c_str(),
                                 [make, rate](benchmark::State& state) { figures(state, make, rate); })
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark(("speed/" + name).c_str(), [make](benchmark::State& state) { speed(state, make); });
}

std::vector<float> as_floats(std::span<const std::int16_t> samples) {
  std::vector<float> floats(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) floats[i] = static_cast<float>(samples[i]) / 32767.0f;
  return floats;
}

Make soxr_hq() {
  return [](double rate, unsigned channels) -> Convert {
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // std::function needs a closure that can be copied, so the handle is shared: copies feed one
    // stream, and the last one frees it.
    std::shared_ptr<soxr> resampler(soxr_create(rate, output_rate, 1, nullptr, nullptr, &quality, nullptr),
                                    soxr_delete);
    return [resampler, channels](std::span<const float> block) {
      const auto mono = mono_of(block, channels);
      std::vector<float> out(mono.size() + 1024);
      std::size_t used = 0;
      std::size_t made = 0;
      soxr_process(resampler.get(), mono.data(), mono.size(), &used, out.data(), out.size(), &made);
      out.resize(made);
      return out;
    };
  };
}

Make src_sinc_fastest() {
  return [](double rate, unsigned channels) -> Convert {
    int error = 0;
    std::shared_ptr<SRC_STATE> resampler(src_new(SRC_SINC_FASTEST, 1, &error), src_delete);
    return [resampler, channels, ratio = output_rate / rate](std::span<const float> block) {
      const auto mono = mono_of(block, channels);
      std::vector<float> out(mono.size() + 1024);
      // Zeroed, so end_of_input stays 0 and the converter expects more blocks.
      SRC_DATA data{};
      data.data_in = mono.data();
      data.input_frames = static_cast<long>(mono.size());
      data.data_out = out.data();
      data.output_frames = static_cast<long>(out.size());
      data.src_ratio = ratio;
      src_process(resampler.get(), &data);
      out.resize(static_cast<std::size_t>(data.output_frames_gen));
      return out;
    };
  };
}

}  // namespace quornvale_dsp::bench
