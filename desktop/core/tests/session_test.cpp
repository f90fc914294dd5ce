/*
 * Runs supervise() against a transcriber that plays chosen scripts and checks the session events
 * that reach the shell's side. Supervised makes the channels, queues what should be there from the
 * start and spawns the supervisor; a test then sends frames, source reports or the stop and reads
 * events until the channel closes. ScriptedTranscriber picks a script for each run and keeps start
 * times and chunks in a Record, which the runtime's workers and the test thread share under its
 * mutex.
 */
#include "session.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quornvale_core::session {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;
using runtime::Receiver;
using runtime::Sender;
using testing::block_on;
using testing::sleep_for;
using types::CaptureStatus;
using types::Channel;
using types::TranscriptEvent;

// What a scripted transcriber saw: when each run started and the chunks it was given.
struct Record {
  // Guards both vectors: runs write them on the runtime's workers while the test thread reads.
  // Code that looks into the vectors directly has to take it; runs() and chunk_count() do so
  // themselves.
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  std::vector<AudioChunk> chunks;

  std::size_t runs() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
  std::size_t chunk_count() {
    std::lock_guard lock(mutex);
    return chunks.size();
  }
};

using Script = net::awaitable<Result<void>> (*)(Receiver<AudioChunk>, Sender<TranscriptEvent>, Record&);

// Fails before it sends an event, so a run shows only as a Reconnecting status or, with the
// schedule used up, as the final stop.
net::awaitable<Result<void>> refused(Receiver<AudioChunk>, Sender<TranscriptEvent>, Record&) {
  Error error = Error("connection refused").with_context("transcription connect failed");
  co_return error;
}

// Ends without an error and without Closed. With no stop asked for, the supervisor still takes
// this for a drop and reconnects.
net::awaitable<Result<void>> connects_then_drops(Receiver<AudioChunk>, Sender<TranscriptEvent> events, Record&) {
  TranscriptEvent connected{TranscriptEvent::Connected{}};
  co_await events.send(std::move(connected));
  co_return Result<void>{};
}

net::awaitable<Result<void>> streams_until_audio_ends(Receiver<AudioChunk> audio, Sender<TranscriptEvent> events,
                                                      Record& record) {
  TranscriptEvent connected{TranscriptEvent::Connected{}};
  co_await events.send(std::move(connected));
  while (auto chunk = co_await audio.recv()) {
    // The lock is taken after the co_await and ends with the iteration. Held across a co_await, it
    // could be released on another worker than the one that took it, which std::mutex does not
    // allow.
    std::lock_guard lock(record.mutex);
    record.chunks.push_back(std::move(*chunk));
  }
  TranscriptEvent closed{TranscriptEvent::Closed{"audio ended"}};
  co_await events.send(std::move(closed));
  co_return Result<void>{};
}

// Holds its event sender for 3 s whatever happens to the audio, longer than the supervisor waits
// for it after a stop.
net::awaitable<Result<void>> ignores_the_end_of_audio(Receiver<AudioChunk>, Sender<TranscriptEvent> events, Record&) {
  TranscriptEvent connected{TranscriptEvent::Connected{}};
  co_await events.send(std::move(connected));
  co_await sleep_for(3s);
  TranscriptEvent closed{TranscriptEvent::Closed{"too late"}};
  co_await events.send(std::move(closed));
  co_return Result<void>{};
}

// Plays one script per run, in order, and repeats the last one after that.
class ScriptedTranscriber : public Transcriber {
 public:
  explicit ScriptedTranscriber(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}

  net::awaitable<Result<void>> run(Receiver<AudioChunk> audio, Sender<TranscriptEvent> events) override {
    // Chosen under the lock but called after it: the script takes the same mutex for its chunks
    // and would otherwise wait for itself.
    Script script;
    {
      std::lock_guard lock(record.mutex);
      // The number of earlier runs is the index, held at the last script: with five scripts the
      // first five runs take 0 to 4 and a sixth takes 4 again. The list must not be empty, or
      // there is no last script to hold at.
      script = scripts_[std::min(record.starts.size(), scripts_.size() - 1)];
      record.starts.push_back(Clock::now());
    }
    co_return co_await script(std::move(audio), std::move(events), record);
  }

  Record record;

 private:
  std::vector<Script> scripts_;
};

SessionEvent status(CaptureStatus s) { return {std::move(s)}; }
SessionEvent transcript(TranscriptEvent e) { return {std::move(e)}; }

// One supervised session with the shell's side of its channels.
class Supervised {
 public:
  Supervised(SessionConfig config, std::shared_ptr<Transcriber> transcriber, bool stop_first = false,
             std::vector<types::Frame> queued_frames = {}, std::vector<SourceEvent> queued_reports = {}) {
    auto [frames_tx, frames_rx] = runtime::bounded<types::Frame>(512);
    auto [sources_tx, sources_rx] = runtime::unbounded<SourceEvent>();
    auto [events_tx, events_rx] = runtime::bounded<SessionEvent>(256);
    auto [stop_tx, stop_rx] = runtime::watch(false);
    // Queued before supervise() is spawned, so that the supervisor finds frames, reports and the
    // stop ready together on its first turn. try_send() drops frames beyond the channel's 512.
    for (auto& f : queued_frames) frames_tx.try_send(std::move(f));
    for (auto& r : queued_reports) sources_tx.try_send(std::move(r));
    if (stop_first) stop_tx.send(true);
    frames = std::move(frames_tx);
    sources = std::move(sources_tx);
    events = std::move(events_rx);
    stop.emplace(std::move(stop_tx));
    rt.spawn(supervise(std::move(config), std::move(frames_rx), std::move(sources_rx), std::move(events_tx),
                       std::move(stop_rx), std::move(transcriber)));
  }

  // The next session event; none once the supervisor has ended.
  std::optional<SessionEvent> next() { return testing::next_within(rt, events); }

  // Takes two events: the stopped status, then the empty one that comes once the supervisor has
  // dropped its sender. Events before the stop must have been read already.
  void expect_last(const CaptureStatus& stopped) {
    EXPECT_EQ(next(), status(stopped));
    EXPECT_EQ(next(), std::nullopt) << "the stopped status must be the last event";
  }

  void raise_stop() { stop->send(true); }

  runtime::Runtime rt{4, 1};  // several workers, so that the inputs also arrive from other threads
  Sender<types::Frame> frames;
  Sender<SourceEvent> sources;
  Receiver<SessionEvent> events;
  std::optional<runtime::WatchSender<bool>> stop;
};

SessionConfig quick(std::vector<Clock::duration> backoff) { return {std::move(backoff), 20ms}; }

const CaptureStatus kReconnecting1 = CaptureStatus::Reconnecting{1, "Transcription dropped. Reconnecting."};

TEST(Supervise, WithoutTranscriberStopsAtOnce) {
  Supervised s(quick({10ms}), nullptr);
  const auto started = Clock::now();
  s.raise_stop();
  s.expect_last(CaptureStatus::Stopped{"stopped"});
  EXPECT_LT(Clock::now() - started, 1s) << "nothing to wait for without a transcriber";
}

TEST(Supervise, ReconnectsOnTheScheduleThenGivesUp) {
  // One entry per retry: the first run and six more make seven starts, and the seventh failure
  // finds the schedule used up. Gaps are checked from below, at least 20 ms between the first two
  // starts, because a busy machine may add to them.
  const std::vector<Clock::duration> backoff = {20ms, 40ms, 60ms, 80ms, 100ms, 120ms};
  auto transcriber = std::make_shared<ScriptedTranscriber>(std::vector<Script>{refused});
  Supervised s(quick(backoff), transcriber);
  for (std::uint32_t attempt = 1; attempt <= 6; ++attempt) {
    EXPECT_EQ(s.next(), status(CaptureStatus::Reconnecting{attempt, "Transcription dropped. Reconnecting."}));
  }
  s.expect_last(CaptureStatus::Stopped{"Transcription lost. Start the call again."});

  std::lock_guard lock(transcriber->record.mutex);
  const auto& starts = transcriber->record.starts;
  ASSERT_EQ(starts.size(), 7u);
  for (std::size_t i = 0; i < backoff.size(); ++i) EXPECT_GE(starts[i + 1] - starts[i], backoff[i]) << i;
}

TEST(Supervise, ConnectedStartsTheCountAgain) {
  // Three failures bring the count to 3. Connected sets it back, so the drop of the fourth run is
  // reported as attempt 1, not 4.
  auto transcriber = std::make_shared<ScriptedTranscriber>(
      std::vector<Script>{refused, refused, refused, connects_then_drops, streams_until_audio_ends});
  Supervised s(quick({10ms, 10ms, 10ms, 10ms}), transcriber);
  for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(s.next(), status(CaptureStatus::Reconnecting{attempt, "Transcription dropped. Reconnecting."}));
  }
  EXPECT_EQ(s.next(), transcript(TranscriptEvent::Connected{}));
  EXPECT_EQ(s.next(), status(kReconnecting1));
  EXPECT_EQ(s.next(), transcript(TranscriptEvent::Connected{}));
  s.raise_stop();
  EXPECT_EQ(s.next(), transcript(TranscriptEvent::Closed{"audio ended"}));
  s.expect_last(CaptureStatus::Stopped{"stopped"});
}

TEST(Supervise, StopWhileWaitingToReconnect) {
  auto transcriber = std::make_shared<ScriptedTranscriber>(std::vector<Script>{refused});
  // The wait is 10 s and runs() stays at 1: the stop ends the wait itself instead of letting a
  // second run start.
  Supervised s(quick({10s}), transcriber);
  EXPECT_EQ(s.next(), status(kReconnecting1));
  s.raise_stop();
  s.expect_last(CaptureStatus::Stopped{"stopped"});
  EXPECT_EQ(transcriber->record.runs(), 1u);
}

TEST(Supervise, StopWhileStreamingDeliversTheLastEventsFirst) {
  auto transcriber = std::make_shared<ScriptedTranscriber>(std::vector<Script>{streams_until_audio_ends});
  Supervised s(quick({10ms}), transcriber);
  EXPECT_EQ(s.next(), transcript(TranscriptEvent::Connected{}));

  // Samples 1 to 960 make three chunks of 320, and a sample's value tells its place.
  std::vector<std::int16_t> samples(960);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i + 1);
  s.frames.try_send({samples, Channel::mic});
  while (transcriber->record.chunk_count() < 2) std::this_thread::sleep_for(5ms);

  // Stops only after two chunks have arrived. A stop goes before audio that is still waiting, so
  // an earlier one could leave them unsent.
  s.raise_stop();
  EXPECT_EQ(s.next(), transcript(TranscriptEvent::Closed{"audio ended"}));
  s.expect_last(CaptureStatus::Stopped{"stopped"});

  std::lock_guard lock(transcriber->record.mutex);
  const auto& first = transcriber->record.chunks.front();
  // A chunk is bytes: 320 pairs of microphone and call audio, 2 bytes a sample with the low byte
  // first, make 320 × 4 = 1280. Sample 321 is 0x0141, so its bytes read 65 and 1.
  ASSERT_EQ(first.size(), 1280u);
  EXPECT_EQ(first[0], 1);  // left: microphone sample 1
  EXPECT_EQ(first[2], 0);  // right: no call audio
  EXPECT_EQ(transcriber->record.chunks[1][0], 65);  // the next chunk goes on at sample 321
  EXPECT_EQ(transcriber->record.chunks[1][1], 1);
}

TEST(Supervise, AbandonsATranscriberThatDoesNotFinish) {
  // Declared before s, so the Record that the script refers to outlives the runtime on which it is
  // still sleeping.
  auto transcriber = std::make_shared<ScriptedTranscriber>(std::vector<Script>{ignores_the_end_of_audio});
  Supervised s(quick({10ms}), transcriber);
  EXPECT_EQ(s.next(), transcript(TranscriptEvent::Connected{}));
  s.raise_stop();
  s.expect_last(CaptureStatus::Stopped{"stopped"});  // "too late" never arrives
}

TEST(Supervise, SourcesThatEndDegradeThenStopTheSession) {
  Supervised s(quick({10ms}), nullptr);
  // Ready gives no event, which shows in Degraded being the next one read. Losing call audio
  // degrades the session and is reported again when it is said again; losing the microphone stops
  // it.
  const std::pair<SourceEvent, std::optional<CaptureStatus>> steps[] = {
      {{SourceEvent::Ready{Channel::mic, "Microphone"}}, std::nullopt},
      {{SourceEvent::Ended{Channel::remote, "parent exited"}}, CaptureStatus::Degraded{"Call audio stopped: parent exited"}},
      {{SourceEvent::Ended{Channel::remote, "the audio helper exited"}},
       CaptureStatus::Degraded{"Call audio stopped: the audio helper exited"}},
  };
  for (const auto& [report, expected] : steps) {
    s.sources.try_send(report);
    if (expected) {
      EXPECT_EQ(s.next(), status(*expected));
    }
  }
  s.sources.try_send({SourceEvent::Ended{Channel::mic,
                                         "The requested device is no longer available. For example, it has been unplugged."}});
  s.expect_last(CaptureStatus::Stopped{
      "Microphone stopped: The requested device is no longer available. For example, it has been unplugged."});
}

TEST(Supervise, StopWinsOverInputsThatAreReadyToo) {
  std::vector<types::Frame> frames;
  frames.push_back({std::vector<std::int16_t>(960, 5), Channel::mic});
  // Were it handled before the stop, the microphone's end would finish the session with its own
  // text, "Microphone stopped: a", in place of "stopped".
  std::vector<SourceEvent> reports = {{SourceEvent::Ended{Channel::mic, "a"}}, {SourceEvent::Ended{Channel::remote, "b"}}};
  auto transcriber = std::make_shared<ScriptedTranscriber>(std::vector<Script>{streams_until_audio_ends});
  Supervised s(quick({10ms}), transcriber, /*stop_first=*/true, std::move(frames), std::move(reports));
  // A transcriber started before the first turn gets the end of its audio before any chunk.
  std::vector<SessionEvent> seen;
  while (auto e = s.next()) seen.push_back(std::move(*e));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), status(CaptureStatus::Stopped{"stopped"}));
  EXPECT_EQ(transcriber->record.chunk_count(), 0u);
}

// Both sources deliver from threads of their own while the supervisor waits for its next tick
// on the runtime's workers, wake-ups and deadlines falling due together again and again.
TEST(Supervise, StaysUpUnderFramesFromBothSources) {
  auto transcriber = std::make_shared<ScriptedTranscriber>(std::vector<Script>{streams_until_audio_ends});
  Supervised session({{}, 1ms}, transcriber);
  std::atomic<bool> done = false;
  std::vector<std::thread> sources;
  for (const auto channel : {Channel::mic, Channel::remote}) {
    // Each thread has its own copy of the sender. try_send() gives up on a full channel, so the
    // thread keeps coming back to look at `done` and can be joined.
    sources.emplace_back([&, channel, frames = session.frames] {
      while (!done) {
        frames.try_send(types::Frame{std::vector<std::int16_t>(160, 1000), channel});
        std::this_thread::sleep_for(500us);
      }
    });
  }
  std::this_thread::sleep_for(testing::stress_time());
  done = true;
  for (auto& source : sources) source.join();
  session.raise_stop();
  // Read only now: Connected has waited in the event channel throughout the run, and no
  // Reconnecting may have come after it.
  EXPECT_EQ(session.next(), transcript(TranscriptEvent::Connected{}));
  EXPECT_EQ(session.next(), transcript(TranscriptEvent::Closed{"audio ended"}));
  session.expect_last(CaptureStatus::Stopped{"stopped"});
  EXPECT_GT(transcriber->record.chunk_count(), 0u);
}

}  // namespace
}  // namespace quornvale_core::session
