#include "audio_server_support.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

extern char** environ;

namespace quornvale_core::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<std::string> shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

namespace {

// How the server names a format, how many bytes a sample takes and its full scale.
struct FormatInfo {
  const char* name;
  std::size_t width;
  double full_scale;
};

FormatInfo info_of(PipeFormat format) {
  switch (format) {
    case PipeFormat::s16le: return {"s16le", 2, 32767.0};
    case PipeFormat::s24_32le: return {"s24-32le", 4, 8388607.0};
    case PipeFormat::s32le: return {"s32le", 4, 2147483647.0};
  }
  return {"s16le", 2, 32767.0};
}

}  // namespace

ToneWriter::ToneWriter(std::string fifo, double hz, PipeFormat format)
    : thread_([this, fifo = std::move(fifo), hz, format] { run(fifo, hz, format); }) {}

ToneWriter::~ToneWriter() {
  stop_ = true;
  thread_.join();
}

void ToneWriter::run(const std::string& fifo, double hz, PipeFormat format) {
  // Never block: opening a FIFO for writing waits for a reader, and a suspended source stops
  // reading, so a blocking writer could keep a finished test from ending.
  int fd = -1;
  while (!stop_ && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) std::this_thread::sleep_for(10ms);
  if (fd < 0) return;
  // Each sample at about a third of full scale, its lowest byte first.
  const FormatInfo info = info_of(format);
  std::vector<std::uint8_t> block(480 * info.width);  // 10 ms
  long n = 0;
  auto next = Clock::now();
  while (!stop_) {
    const double amplitude = audible_ ? 0.366 * info.full_scale : 0;
    for (std::size_t i = 0; i < 480; ++i) {
      const double value = amplitude * std::sin(2 * std::numbers::pi * hz * n++ / 48000.0);
      const auto word = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
      for (std::size_t b = 0; b < info.width; ++b) block[i * info.width + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    // A full FIFO drops the block; a source that went away leaves no reader: stop writing.
    if (::write(fd, block.data(), block.size()) < 0 && errno != EAGAIN) break;
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
}

SinkTone::SinkTone(double hz)
    : thread_([this, hz] {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        // A small pipe keeps what waits for the player short, so a tone is heard when it is written.
        ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
        const char* argv[] = {"pacat", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=50",
                              nullptr};
        pid_t player = -1;
        const int spawned = posix_spawnp(&player, "pacat", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[0]);
        if (spawned == 0) {
          std::vector<std::int16_t> block(480);  // 10 ms
          long n = 0;
          auto next = Clock::now();
          while (!stop_) {
            const double amplitude = audible_ ? 12000 : 0;
            for (auto& s : block) {
              s = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * n++ / 48000.0));
            }
            if (::write(pipe_fds[1], block.data(), block.size() * 2) < 0) break;
            next += 10ms;
            std::this_thread::sleep_until(next);
          }
          // Ended, not drained: a player draining into the null sink can take its time.
          ::kill(player, SIGTERM);
          ::waitpid(player, nullptr, 0);
        }
        ::close(pipe_fds[1]);
      }) {}

bool SinkTone::wait_until_playing() const {
  for (int i = 0; i < 100; ++i) {
    const auto streams = shell("pactl list short sink-inputs");
    if (streams && !streams->empty()) {
      std::this_thread::sleep_for(1500ms);
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

SinkTone::~SinkTone() {
  stop_ = true;
  thread_.join();
}

OwnPipeSource::OwnPipeSource(const std::string& dir, const std::string& description, PipeFormat format) {
  static std::atomic<int> count = 0;
  const auto name = fmt::format("own_{}_{}", ::getpid(), count++);
  fifo_ = dir + "/" + name + ".fifo";
  // The server reads source_properties='device.description="…"' as one argument.
  const auto index = shell(fmt::format(
      R"(pactl load-module module-pipe-source source_name={} file={} format={} rate=48000 channels=1 )"
      R"("source_properties='device.description=\"{}\"'")",
      name, fifo_, info_of(format).name, description));
  if (index) module_ = std::stoi(*index);
}

bool OwnPipeSource::unplug() {
  if (!module_) return false;
  const bool done = shell("pactl unload-module " + std::to_string(*module_)).has_value();
  module_.reset();
  return done;
}

}  // namespace quornvale_core::testing
