// Memory and responsiveness of the service under speech-to-text streams of the sphinx engine,
// measured on the real program from outside, as a user's machine sees it:
//   - its resident memory at start, with 1 and with 8 open streams (the peak while they stream),
//     and after they closed;
//   - the median and longest time of the account check (GET /api/quorn/me) while idle, and while
//     8 streams flood the service with audio.
// Each stream is a call in which the two sides take turns; its audio goes out as fast as the
// service takes it, and more of it than the service gets through while it is watched. The
// streams open one after another, 2 s apart, two per call, and end by hanging up.
//   build/bin/quornvale_devservice_load_bench [path of quornvale-devservice]
#include <algorithm>
#include <cstdio>
#include <thread>

#include "call_audio.hpp"
#include "http_client.hpp"
#include "service_process.hpp"
#include "stream_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quornvale_devservice::testing;
using Clock = std::chrono::steady_clock;

// Seconds of audio each stream has to send.
constexpr double kAudioSeconds = 120;
// How long the memory of the open streams is watched.
constexpr auto kWatch = 20s;

double resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

struct Latency {
  double median_ms = 0;
  double longest_ms = 0;
};

Latency account_checks(std::uint16_t port, const std::string& token, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const auto reply = api(port, "GET", "/api/quorn/me", token);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply["status"] != 200) std::fprintf(stderr, "the account check failed: %s\n", reply.dump().c_str());
    std::this_thread::sleep_for(20ms);
  }
  std::ranges::sort(times);
  return {times[times.size() / 2], times.back()};
}

// The peak of the service's memory over `period`.
double peak_mb(pid_t pid, std::chrono::seconds period) {
  double peak = 0;
  for (const auto end = Clock::now() + period; Clock::now() < end;) {
    peak = std::max(peak, resident_mb(pid));
    std::this_thread::sleep_for(100ms);
  }
  return peak;
}

std::vector<std::unique_ptr<StreamClient>> open_streams(const ServiceProcess& service,
                                                        const std::vector<std::string>& keys, std::size_t count,
                                                        const std::string& audio) {
  std::vector<std::unique_ptr<StreamClient>> clients;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) std::this_thread::sleep_for(2s);
    clients.push_back(std::make_unique<StreamClient>(service.stt_url(), keys[i / 2], audio));
  }
  return clients;
}


}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path program = argc > 1 ? argv[1] : QUORNVALE_DEVSERVICE_PROGRAM;
  const auto audio = quornvale_devservice::bench::call_audio(kAudioSeconds);
  ServiceProcess service(program, {"--stt-engine", "sphinx"});
  if (!service.ready()) {
    std::fprintf(stderr, "the service did not start:\n%s\n", service.log().c_str());
    return 1;
  }
  const auto token = signed_in(service.port(), "bench@example.com");
  std::vector<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    const auto call = new_call(service.port(), token);
    keys.push_back(api(service.port(), "POST", "/api/quorn/stt/token", token, {{"call_id", call}})["key"]);
  }
  std::this_thread::sleep_for(1s);
  const double start = resident_mb(service.pid());
  const auto idle = account_checks(service.port(), token, 200);

  auto one = open_streams(service, keys, 1, audio);
  const double with_one = peak_mb(service.pid(), kWatch);
  one.clear();
  std::this_thread::sleep_for(3s);

  auto eight = open_streams(service, keys, 8, audio);
  Latency busy;
  std::thread checks([&] { busy = account_checks(service.port(), token, 200); });
  const double with_eight = peak_mb(service.pid(), kWatch);
  checks.join();
  eight.clear();
  std::this_thread::sleep_for(5s);
  const double after = resident_mb(service.pid());

  std::printf("program: %s (%s)\n", program.c_str(), service.alive() ? "still running" : service.ending().c_str());
  std::printf("memory at start:             %7.1f MB\n", start);
  std::printf("memory with 1 open stream:   %7.1f MB\n", with_one);
  std::printf("memory with 8 open streams:  %7.1f MB (target at most %.1f MB = 1 stream + 8 x 40 MB)\n", with_eight,
              with_one + 8 * 40);
  std::printf("memory after they closed:    %7.1f MB (%+.1f %% of the start; target within 10 %%)\n", after,
              100 * (after - start) / start);
  std::printf("account check while idle:    median %.2f ms, longest %.2f ms\n", idle.median_ms, idle.longest_ms);
  std::printf("account check, 8 streams:    median %.2f ms, longest %.2f ms (%.1f x the idle median; target at most 5 x)\n",
              busy.median_ms, busy.longest_ms, busy.median_ms / idle.median_ms);
  return 0;
}
