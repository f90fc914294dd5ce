#pragma once

#include "error.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "types.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quornvale_core::session {

namespace net = boost::asio;

// One mixed chunk: 320 stereo frames of little-endian 16-bit samples (1,280 bytes, 20 ms).
using AudioChunk = std::vector<std::uint8_t>;

// A source's report to the supervisor.
struct SourceEvent {
  struct Ready {
    types::Channel channel;
    std::string label;
    bool operator==(const Ready&) const = default;
  };
  struct Ended {
    types::Channel channel;
    std::string message;
    bool operator==(const Ended&) const = default;
  };
  std::variant<Ready, Ended> value;
  bool operator==(const SourceEvent&) const = default;
};

// The supervisor's report to the shell.
struct SessionEvent {
  std::variant<types::CaptureStatus, types::TranscriptEvent> value;
  bool operator==(const SessionEvent&) const = default;
};

// A streaming transcriber. `run` returns, without doing any work yet, a task that streams the
// audio chunks and yields transcript events until it ends. The supervisor calls it once per
// connection attempt.
//
// Thread safety: implementations allow several calls, from any thread.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual net::awaitable<Result<void>> run(runtime::Receiver<AudioChunk> audio,
                                           runtime::Sender<types::TranscriptEvent> events) = 0;
};

struct SessionConfig {
  // Waits before reconnection attempts 1, 2, …; its length is the number of attempts.
  std::vector<std::chrono::steady_clock::duration> backoff;
  // Period of the mixer's chunks; above zero.
  std::chrono::steady_clock::duration tick;

  static SessionConfig defaults();
};

// A transcriber task that runs, with the sending side of its audio channel.
struct RunningTranscriber {
  runtime::Sender<AudioChunk> audio;
  runtime::TaskHandle task;
};

// Starts one run of `transcriber` on `executor` with a fresh audio channel (256 chunks).
RunningTranscriber spawn_transcriber(net::any_io_executor executor, const std::shared_ptr<Transcriber>& transcriber,
                                     runtime::Sender<types::TranscriptEvent> events);

// The session supervisor: mixes the sources' frames into chunks for the transcriber, forwards
// its events, reconnects it on the backoff schedule, reports sources that end, and stops on the
// stop signal or when it cannot go on. Its last event is exactly one "stopped" status.
net::awaitable<void> supervise(SessionConfig config, runtime::Receiver<types::Frame> frames,
                               runtime::Receiver<SourceEvent> source_events,
                               runtime::Sender<SessionEvent> session_events, runtime::WatchReceiver<bool> stop,
                               std::shared_ptr<Transcriber> transcriber);

}  // namespace quornvale_core::session
