#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audio_fixture.hpp"
#include "deepgram_client.hpp"
#include "runtime/runtime.hpp"

// The desktop program's own streaming client, for tests and benchmarks of the speech-to-text
// stand-in.
namespace quornvale_devservice::testing {

// What one run of the client returned, and every event it gave.
struct ClientRun {
  quornvale_core::Result<void> result;
  std::vector<quornvale_core::types::TranscriptEvent> events;
};

// One client on a runtime of its own: `audio` is queued at once and goes out as fast as the
// socket takes it; the stream stays open (with KeepAlive) until the audio channel closes.
class StreamClient {
 public:
  StreamClient(const std::string& url, const std::string& key, const std::string& audio,
               quornvale_core::deepgram::StreamTimings timings = {}) {
    auto [audio_tx, audio_rx] = quornvale_core::runtime::bounded<quornvale_core::session::AudioChunk>(1000000);
    auto [events_tx, events_rx] = quornvale_core::runtime::bounded<quornvale_core::types::TranscriptEvent>(1000000);
    for (const auto& chunk : chunks(audio))
      (void)audio_tx.try_send(quornvale_core::session::AudioChunk(chunk.begin(), chunk.end()));
    audio_tx_ = std::move(audio_tx);
    events_rx_ = std::move(events_rx);
    pending_ = boost::asio::co_spawn(rt_->executor(),
                                     quornvale_core::deepgram::run_stream(url, key, std::move(audio_rx),
                                                                          std::move(events_tx), timings),
                                     boost::asio::use_future);
  }

  // Closes the audio channel `after` the audio was queued, or earlier when the client ends, and
  // waits for the client. Aborts the program when the client hangs, since it still runs.
  ClientRun finish(std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
    if (pending_.wait_for(after) != std::future_status::ready) audio_tx_.reset();
    if (pending_.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      std::fputs("the streaming client hung\n", stderr);
      std::abort();
    }
    ClientRun run{pending_.get(), {}};
    while (auto event = events_rx_.try_recv()) run.events.push_back(std::move(*event));
    return run;
  }

 private:
  std::unique_ptr<quornvale_core::runtime::Runtime> rt_ = std::make_unique<quornvale_core::runtime::Runtime>(2, 1);
  quornvale_core::runtime::Sender<quornvale_core::session::AudioChunk> audio_tx_;
  quornvale_core::runtime::Receiver<quornvale_core::types::TranscriptEvent> events_rx_;
  std::future<quornvale_core::Result<void>> pending_;
};

// One whole run: the audio channel closes `close_after` the audio was queued.
inline ClientRun run_client(const std::string& url, const std::string& key, const std::string& audio,
                            std::chrono::milliseconds close_after = std::chrono::milliseconds(0),
                            quornvale_core::deepgram::StreamTimings timings = {}) {
  return StreamClient(url, key, audio, timings).finish(close_after);
}

}  // namespace quornvale_devservice::testing
