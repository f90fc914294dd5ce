/*
 * Numbers each audio chunk, pushes it at real-time pace through a channel into the streaming
 * client, and later matches the server's recorded messages to their send times by that number. The
 * benchmark's own thread does the pacing while the client runs on a one-worker runtime, so the
 * worker's CPU clock can be read from outside. The test authority must be in the environment
 * before the client connects, and the figures are computed only after the stream has finished.
 */
#include "deepgram_client.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"
#include "test_pki.hpp"
#include "ws_server.hpp"

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using quornvale_core::deepgram::run_stream;
using quornvale_core::runtime::Runtime;
using quornvale_core::session::AudioChunk;
using quornvale_core::testing::Connection;
using quornvale_core::testing::Received;
using quornvale_core::testing::WsServer;
using quornvale_core::types::TranscriptEvent;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunks = 1500;  // 30 s of 20 ms chunks
constexpr auto kPeriod = 20ms;

net::awaitable<void> record_everything(Connection& c) {
  co_await c.accept();
  co_await c.until_client_leaves();
}

// Takes the clock as an argument so that one thread can read another's CPU time.
std::chrono::nanoseconds thread_cpu(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Streams 30 s of 20 ms chunks to a loopback server over TLS. Latency: from a chunk entering
// the client's audio channel to the server having read it (median and 99th percentile).
// CPU: the client's share of one core, measured on the runtime's single worker thread, which
// runs nothing but the client.
void BM_StreamOverTls(benchmark::State& state) {
  const auto pki = quornvale_core::testing::make_test_pki("DNS:localhost");
  char authority[] = "/tmp/quornvale-bench-ca-XXXXXX";
  close(mkstemp(authority));
  std::ofstream(authority) << pki.authority_pem;
  // OpenSSL's default verify paths honour this variable, which is how the client comes to accept
  // the throwaway certificate for localhost.
  setenv("SSL_CERT_FILE", authority, 1);
  WsServer server(record_everything, {.tls = std::pair{pki.certificate_pem, pki.key_pem}, .receive_buffer = 0});

  Runtime rt(1, 1);
  // Runs on the runtime because pthread_self must be evaluated on the worker itself; called here
  // directly, it would name the benchmark's thread.
  const clockid_t worker = quornvale_core::testing::block_on(rt, []() -> net::awaitable<clockid_t> {
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    co_return clock;
  }());

  std::vector<double> latencies;
  std::chrono::nanoseconds cpu{};
  for (auto _ : state) {
    auto [audio_tx, audio_rx] = quornvale_core::runtime::bounded<AudioChunk>(256);
    auto [events_tx, events_rx] = quornvale_core::runtime::bounded<TranscriptEvent>(256);
    auto finished = net::co_spawn(rt.executor(),
                                  run_stream(server.url("localhost"), "bench-key", std::move(audio_rx),
                                             std::move(events_tx), {}),
                                  net::use_future);
    // The first event shows that the stream is up, so connection setup stays out of both the
    // latency and the CPU figures, and the server has a connection to look up.
    if (!quornvale_core::testing::next_within(rt, events_rx)) {
      state.SkipWithError("the client did not connect");
      break;
    }
    const auto record = server.connections().back();

    std::vector<Clock::time_point> entered(kChunks);
    const auto cpu_before = thread_cpu(worker);
    auto due = Clock::now();
    for (std::uint32_t n = 0; n < kChunks; ++n) {
      // Sleeping until an absolute time keeps the pace from drifting: if one send runs 3 ms late,
      // the next is still due 20 ms after the previous due time.
      std::this_thread::sleep_until(due);
      AudioChunk chunk(1280);
      // The chunk's index travels in its first bytes and is read back from the recorded payload
      // below.
      std::copy_n(reinterpret_cast<const std::uint8_t*>(&n), sizeof n, chunk.begin());
      entered[n] = Clock::now();
      audio_tx.try_send(std::move(chunk));
      due += kPeriod;
    }
    record->wait_until([](const std::vector<Received>& m) {
      return static_cast<std::size_t>(std::ranges::count(m, Received::Kind::binary, &Received::kind)) >= kChunks;
    });
    // Read before the channel is closed, so that shutdown work is not counted.
    cpu = thread_cpu(worker) - cpu_before;
    audio_tx.reset();
    finished.wait();

    for (const auto& m : record->messages()) {
      if (m.kind != Received::Kind::binary) continue;
      std::uint32_t n = 0;
      std::copy_n(m.payload.data(), sizeof n, reinterpret_cast<char*>(&n));
      latencies.push_back(milliseconds(m.at - entered[n]));
    }
  }
  unsetenv("SSL_CERT_FILE");
  std::remove(authority);
  // The percentile lookups below need at least one element.
  if (latencies.empty()) return;

  std::ranges::sort(latencies);
  const auto audio_seconds = static_cast<double>(kChunks) * std::chrono::duration<double>(kPeriod).count();
  state.counters["chunks"] = static_cast<double>(latencies.size());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  // With 1500 latencies this is index 1485, and the median is index 750.
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.counters["cpu_ms_per_audio_s"] = milliseconds(cpu) / audio_seconds;
  // Over 30 s of audio, 300 ms of CPU gives 10 ms per audio second, or 1% of a core.
  state.counters["cpu_pct_of_core"] = milliseconds(cpu) / (audio_seconds * 1000.0) * 100.0;
}
BENCHMARK(BM_StreamOverTls)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
