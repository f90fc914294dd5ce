// CPU time of the speech-to-text stand-in per second of two-channel audio, for each engine. The
// audio is a call: the two sides take turns, with pauses, as the desktop program streams it in
// 20 ms chunks. Reported as "cpu_ms_per_audio_s" (1000 would be one core kept busy).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "stt/script_engine.hpp"
#include "stt/sphinx_engine.hpp"
#include "stt/stream.hpp"

namespace {

using namespace quornvale_devservice::stt;
using Mono = std::vector<std::int16_t>;
constexpr int kRate = 16000;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A phrase spoken by espeak-ng, at 16 kHz; a tone when espeak-ng is missing.
Mono phrase(const std::string& words) {
  const auto dir = std::filesystem::temp_directory_path() / "qv-stt-bench";
  std::filesystem::create_directories(dir);
  const auto raw = (dir / "phrase.raw").string();
  const auto command =
      "espeak-ng -s 150 --stdout '" + words + "' | sox -t wav - -r 16000 -c 1 -b 16 -e signed-integer " + raw;
  Mono out;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
  }
  std::filesystem::remove_all(dir);
  if (out.empty()) {
    out.resize(2 * kRate);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.17));
  }
  return out;
}

// 20 s of a call in 20 ms stereo chunks: each side speaks in turn, a second of pause between.
std::vector<std::string> call_chunks() {
  const auto them = phrase("we keep losing leads because nobody follows up fast enough");
  const auto me = phrase("how many leads a month would you say slip through");
  Mono left, right;
  while (left.size() < 20u * kRate) {
    for (const auto* speaker : {&them, &me}) {
      auto& talking = speaker == &them ? right : left;
      auto& quiet = speaker == &them ? left : right;
      talking.insert(talking.end(), speaker->begin(), speaker->end());
      quiet.resize(talking.size(), 0);
      left.resize(left.size() + kRate, 0);
      right.resize(left.size(), 0);
    }
  }
  left.resize(20u * kRate);
  right.resize(20u * kRate);
  std::string bytes;
  for (std::size_t i = 0; i < left.size(); ++i) {
    for (const auto s : {left[i], right[i]}) {
      bytes += static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF);
      bytes += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
    }
  }
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < bytes.size(); i += 1280) chunks.push_back(bytes.substr(i, 1280));
  return chunks;
}

void run(benchmark::State& state, Engine& engine) {
  static const auto chunks = call_chunks();
  const double audio_seconds = static_cast<double>(chunks.size()) * 0.02;
  double cpu = 0;
  for (auto _ : state) {
    SttStream stream(engine, "bench", ModelInfo{std::string(engine.name()), "bench"});
    const double start = thread_cpu_seconds();
    for (const auto& chunk : chunks) benchmark::DoNotOptimize(stream.audio(chunk));
    cpu += thread_cpu_seconds() - start;
  }
  state.counters["cpu_ms_per_audio_s"] = 1000 * cpu / (audio_seconds * static_cast<double>(state.iterations()));
}

void BM_ScriptEngine(benchmark::State& state) {
  ScriptEngine engine(*parse_script("them: one line\nme: another line\n"), "bench");
  run(state, engine);
}
BENCHMARK(BM_ScriptEngine)->Unit(benchmark::kMillisecond);

void BM_SphinxEngine(benchmark::State& state) {
  auto engine = SphinxEngine::open(default_sphinx_model());
  if (!engine) {
    state.SkipWithError(engine.error().chain().c_str());
    return;
  }
  run(state, **engine);
}
BENCHMARK(BM_SphinxEngine)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
