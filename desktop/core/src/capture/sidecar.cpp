#include "capture/sidecar.hpp"

#include "json.hpp"
#include "log.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace quornvale_core::capture::sidecar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlockBytes = 640;  // 320 samples, 20 ms at 16 kHz
constexpr std::size_t kBlockSamples = kBlockBytes / 2;
constexpr std::size_t kAudioBufferBytes = 5120;
constexpr std::size_t kStatusBufferBytes = 8192;
// The tap program writes nothing while no stream plays, so a pause in the samples, not a quiet
// block, says that the call's audio has stopped. Twice the longest pause between its writes while
// audio flows (its lane mix holds a lagging lane back up to 100 ms).
constexpr int kSilentAfterMs = 200;

// What the status reader tells the start.
struct Answer {
  enum class Kind { creating, ready, failed } kind;
  std::string message;  // for failed
};

// The readiness channel: the status reader sends, the start receives. Once the start has
// finished, sends are dropped; once the reader has ended, the start sees the channel closed.
using ReadinessSender = runtime::Sender<Answer>;

// read(2), retried when a signal interrupts it; 0 at the end, below 0 on an error.
ssize_t read_some(int fd, void* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Waits until `fd` has something to read, or for at most `timeout_ms` (none when negative); false
// when the time ran out. An error or the pipe's end counts as something to read: the read tells.
bool wait_readable(int fd, int timeout_ms) {
  pollfd watched{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&watched, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n != 0;
}

// Calls `on_line` with each line of `fd`, without its line feed and a carriage return just
// before it, until the end of the stream, a read error or a line that is not UTF-8.
template <class F>
void for_each_line(int fd, F on_line) {
  std::array<char, kStatusBufferBytes> buffer;
  std::string pending;
  const auto emit = [&](std::string_view line) {
    if (!json::is_valid_utf8(line)) return false;
    on_line(line);
    return true;
  };
  for (;;) {
    const ssize_t n = read_some(fd, buffer.data(), buffer.size());
    if (n < 0) return;
    if (n == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!emit(line)) return;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) emit(pending);
}

// Thread "tap-stderr": logs every status line and answers the start; after the first answer,
// an "error" line ends the source through `status`.
void read_status(platform::UniqueFd err, ReadinessSender readiness, StatusSink status) {
  // Taken before the loop: the logger then stays usable should the reader outlive the program's
  // statics at exit.
  const auto logger = log::logger(kLogTarget);
  bool answered = false;
  for_each_line(err.get(), [&](std::string_view text) {
    logger->info("tap: {}", text);
    const auto line = HelperLine::parse(text);
    if (!line) return;
    if (line->event == "creating_tap") {
      if (!answered) readiness.try_send({Answer::Kind::creating, {}});
    } else if (line->event == "running") {
      if (!answered) readiness.try_send({Answer::Kind::ready, {}});
      answered = true;
    } else if (line->event == "error") {
      if (answered) {
        status.ended(line->message);
      } else {
        readiness.try_send({Answer::Kind::failed, line->message});
      }
      answered = true;
    }
  });
}

// min(1, 4 × RMS) of the samples scaled to ±1.
float block_level(const std::vector<std::int16_t>& samples) {
  float sum = 0.0f;
  for (const std::int16_t s : samples) {
    const float v = static_cast<float>(s) / 32767.0f;
    sum += v * v;
  }
  return std::min(1.0f, 4.0f * std::sqrt(sum / static_cast<float>(samples.size())));
}

// Thread "tap-stdout": every whole block of 640 bytes becomes one frame on channel remote and
// one level; an unfinished last block is dropped. It never waits on the frame channel. The level
// falls to 0 once no samples have come for kSilentAfterMs, and when the stream ends.
void read_audio(platform::UniqueFd out, Meter meter, FrameSink frames, StatusSink status) {
  const auto logger = log::logger(kLogTarget);  // before the loop, as above
  std::array<std::uint8_t, kAudioBufferBytes> buffer;
  std::size_t held = 0;
  bool level_shown = true;  // the meter may still hold an earlier session's level
  for (;;) {
    // While the level is 0 nothing changes until samples come, so the wait needs no time limit.
    if (!wait_readable(out.get(), level_shown ? kSilentAfterMs : -1)) {
      meter.set(0.0f);
      level_shown = false;
      continue;
    }
    const ssize_t n = read_some(out.get(), buffer.data() + held, buffer.size() - held);
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t used = 0;
    for (; held - used >= kBlockBytes; used += kBlockBytes) {
      const std::uint8_t* block = buffer.data() + used;
      std::vector<std::int16_t> samples(kBlockSamples);
      for (std::size_t i = 0; i < kBlockSamples; ++i) {
        samples[i] = static_cast<std::int16_t>(block[2 * i] | (block[2 * i + 1] << 8));
      }
      meter.set(block_level(samples));
      level_shown = true;
      frames.offer({std::move(samples), types::Channel::remote});
    }
    std::memmove(buffer.data(), buffer.data() + used, held - used);
    held -= used;
  }
  meter.set(0.0f);
  logger->info("tap: audio stream ended");
  status.ended("the audio helper exited");
}

// Starts a detached thread named `name` in the system's thread list.
template <class F>
Result<void> start_thread(const char* name, F body) {
  try {
    std::thread thread(std::move(body));
    pthread_setname_np(thread.native_handle(), name);
    thread.detach();
    return {};
  } catch (const std::system_error& e) {
    return Error(e.code().message());
  }
}

std::vector<std::string> arguments(const std::optional<std::vector<std::uint32_t>>& pids) {
  std::vector<std::string> args;
  if (pids) {
    std::string joined;
    for (const auto pid : *pids) {
      if (!joined.empty()) joined += ',';
      joined += std::to_string(pid);
    }
    args = {"--pids", std::move(joined)};
  } else {
    args = {"--global"};
  }
  args.push_back("--exclude-self");
  args.push_back(std::to_string(::getpid()));
  return args;
}

std::string label_for(const std::optional<std::vector<std::uint32_t>>& pids) {
  if (!pids) return "all system audio";
  return "app audio (" + std::to_string(pids->size()) + " processes)";
}

Error did_not_start(platform::ChildProcess& child) {
  const auto exit = child.try_wait();
  const std::string suffix = exit ? " (exit " + platform::describe_exit(*exit) + ")" : "";
  return Error("The audio helper did not start" + suffix +
               ". Check System Settings > Privacy & Security > Screen & System Audio Recording, and make sure "
               "Quornvale is allowed.");
}

}  // namespace

net::awaitable<Result<std::unique_ptr<SidecarSource>>> SidecarSource::spawn(
    std::filesystem::path program, std::optional<std::vector<std::uint32_t>> pids, FrameSink frames, Meter meter,
    StatusSink status, Waits waits) {
  auto started = platform::ChildProcess::spawn(program, arguments(pids));
  if (!started) co_return started.take_error().with_context("start audio helper at " + program.string());
  // From here on, every failure kills and reaps the child as `child` goes out of scope.
  platform::ChildProcess child = std::move(started->child);

  auto [readiness, answers] = runtime::unbounded<Answer>();
  auto stderr_reader = start_thread(
      "tap-stderr", [err = std::move(started->err), sender = std::move(readiness), status]() mutable {
        read_status(std::move(err), std::move(sender), std::move(status));
      });
  if (!stderr_reader) co_return stderr_reader.take_error().with_context("spawn tap stderr reader");
  auto stdout_reader = start_thread("tap-stdout", [out = std::move(started->out), meter = std::move(meter),
                                                   frames = std::move(frames), status]() mutable {
    read_audio(std::move(out), std::move(meter), std::move(frames), std::move(status));
  });
  if (!stdout_reader) co_return stdout_reader.take_error().with_context("spawn tap stdout reader");

  // The waits suspend this task: the runtime's worker is free for other tasks meanwhile.
  auto answer = co_await answers.recv_until(Clock::now() + waits.first);
  while (answer && answer->kind == Answer::Kind::creating) {
    log::logger(kLogTarget)->info("tap: creating; allowing time for the system audio permission prompt");
    answer = co_await answers.recv_until(Clock::now() + waits.after_creating);
  }
  if (!answer) co_return did_not_start(child);
  if (answer->kind == Answer::Kind::failed) co_return Error(std::move(answer->message));

  std::string label = label_for(pids);
  status.ready(label);
  co_return std::unique_ptr<SidecarSource>(new SidecarSource(std::move(label), std::move(child)));
}

}  // namespace quornvale_core::capture::sidecar
