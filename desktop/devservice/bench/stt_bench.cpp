// CPU time of the speech-to-text stand-in per second of two-channel audio, for each engine. The
// audio is a call (call_audio.hpp), as the desktop program streams it in 20 ms chunks. Reported
// as "cpu_ms_per_audio_s" (1000 would be one core kept busy).
#include <benchmark/benchmark.h>

#include <ctime>

#include "audio_fixture.hpp"
#include "call_audio.hpp"
#include "stt/script_engine.hpp"
#include "stt/sphinx_engine.hpp"
#include "stt/stream.hpp"

namespace {

using namespace quornvale_devservice::stt;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void run(benchmark::State& state, Engine& engine) {
  static const auto chunks = quornvale_devservice::testing::chunks(quornvale_devservice::bench::call_audio(20));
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
