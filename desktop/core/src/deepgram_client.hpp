#pragma once

#include "error.hpp"
#include "runtime/channel.hpp"
#include "session.hpp"
#include "types.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

// The streaming client of the Deepgram speech-to-text service: one WebSocket connection per
// run, over TCP ("ws") or TLS ("wss").
namespace quornvale_core::deepgram {

namespace net = boost::asio;

struct StreamTimings {
  // How often a KeepAlive goes out while streaming.
  std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(5);
  // How long the client reads late results after Finalize.
  std::chrono::steady_clock::duration late_results = std::chrono::milliseconds(800);
};

// Initialises the TLS library once per process. Safe to call from any number of clients at
// once: one does the work and the others wait for it.
void ensure_crypto_provider();

// Connects to `url` (used unchanged) with the header "Authorization: Token {key}", sends each
// audio chunk as one binary message, turns the service's text messages into transcript
// events, and when streaming ends (audio closed, the service closed, a failure) sends
// Finalize, reads late results, sends CloseStream and closes. Its events are "connected", the
// results, and "closed" {reason} last; a failure before the connection is up gives no event
// and an error with the context "bad transcription url", "bad key" or "transcription connect
// failed". It ends with an error when the reason begins with "socket error" or "send failed".
// It writes no log lines, and the key appears in no error.
net::awaitable<Result<void>> run_stream(std::string url, std::string key,
                                        runtime::Receiver<session::AudioChunk> audio,
                                        runtime::Sender<types::TranscriptEvent> events, StreamTimings timings = {});

// The session's transcriber: one `run_stream` per connection attempt with the call's URL and
// key.
//
// Thread safety: immutable after construction; `run` may be called from any thread.
class DeepgramTranscriber : public session::Transcriber {
 public:
  DeepgramTranscriber(std::string stream_url, std::string stream_key, StreamTimings timings = {})
      : stream_url_(std::move(stream_url)), stream_key_(std::move(stream_key)), timings_(timings) {}

  net::awaitable<Result<void>> run(runtime::Receiver<session::AudioChunk> audio,
                                   runtime::Sender<types::TranscriptEvent> events) override;

 private:
  std::string stream_url_;
  std::string stream_key_;
  StreamTimings timings_;
};

}  // namespace quornvale_core::deepgram
