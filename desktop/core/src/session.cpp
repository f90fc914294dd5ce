#include "session.hpp"

#include "mixer.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <optional>

namespace quornvale_core::session {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;
using types::CaptureStatus;
using types::TranscriptEvent;

constexpr auto kStopWait = 2s;
// A tick served later than this counts as missed: the next one is due a period after it was
// served, so missed ticks are never made up in a burst.
constexpr auto kLateTick = 5ms;
constexpr std::size_t kAudioSlots = 256;
constexpr std::size_t kTranscriptSlots = 256;

std::string source_label(types::Channel channel) {
  return channel == types::Channel::mic ? "Microphone" : "Call audio";
}

}  // namespace

SessionConfig SessionConfig::defaults() {
  return {.backoff = {500ms, 1s, 2s, 4s, 8s, 8s}, .tick = 20ms};
}

RunningTranscriber spawn_transcriber(net::any_io_executor executor, const std::shared_ptr<Transcriber>& transcriber,
                                     runtime::Sender<TranscriptEvent> events) {
  auto [audio_tx, audio_rx] = runtime::bounded<AudioChunk>(kAudioSlots);
  auto task = runtime::spawn(std::move(executor), transcriber->run(std::move(audio_rx), std::move(events)));
  return {std::move(audio_tx), std::move(task)};
}

net::awaitable<void> supervise(SessionConfig config, runtime::Receiver<types::Frame> frames,
                               runtime::Receiver<SourceEvent> source_events,
                               runtime::Sender<SessionEvent> session_events, runtime::WatchReceiver<bool> stop,
                               std::shared_ptr<Transcriber> transcriber) {
  const auto executor = co_await net::this_coro::executor;

  // Every input but the frames wakes this one notify; each turn then takes the first ready input
  // in a fixed order: stop, frame, source event, transcript event, tick, transcriber end,
  // reconnect. Frames only matter to the next tick, which takes every queued one first, so they
  // wait for it rather than wake the task 100 times a second.
  auto wake = std::make_shared<runtime::Notify>(executor);
  stop.set_notify(wake);
  source_events.set_notify(wake);
  auto [transcript_tx, transcript_rx] = runtime::bounded<TranscriptEvent>(kTranscriptSlots);
  transcript_rx.set_notify(wake);

  mixer::StereoMixer mixer;
  auto next_tick = Clock::now();
  std::size_t reconnects = 0;
  bool alive[2] = {true, true};
  std::optional<std::string> stop_reason;

  std::optional<RunningTranscriber> running;
  std::optional<Clock::time_point> reconnect_at;
  const auto start_transcriber = [&] {
    running = spawn_transcriber(executor, transcriber, transcript_tx);
    running->task.set_notify(wake);
  };
  if (transcriber) start_transcriber();

  while (!stop_reason) {
    const auto now = Clock::now();
    if (stop.has_changed()) {
      stop_reason = "stopped";
    } else if (auto frame = frames.try_recv()) {
      mixer.push(std::move(*frame));
    } else if (auto event = source_events.try_recv()) {
      if (const auto* ended = std::get_if<SourceEvent::Ended>(&event->value)) {
        const auto index = static_cast<std::size_t>(ended->channel);
        alive[index] = false;
        auto message = source_label(ended->channel) + " stopped: " + ended->message;
        if (alive[1 - index]) {
          SessionEvent degraded{CaptureStatus::Degraded{std::move(message)}};
          co_await session_events.send(std::move(degraded));
        } else {
          stop_reason = std::move(message);
        }
      }
    } else if (auto transcript = transcript_rx.try_recv()) {
      if (std::holds_alternative<TranscriptEvent::Connected>(transcript->value)) reconnects = 0;
      SessionEvent forwarded{std::move(*transcript)};
      co_await session_events.send(std::move(forwarded));
    } else if (now >= next_tick) {
      next_tick = (now - next_tick > kLateTick ? now : next_tick) + config.tick;
      auto chunk = mixer.next_chunk();
      if (chunk && running) running->audio.try_send(std::move(*chunk));
    } else if (running && running->task.finished()) {
      running.reset();
      if (reconnects < config.backoff.size()) {
        const auto wait = config.backoff[reconnects++];
        SessionEvent reconnecting{CaptureStatus::Reconnecting{static_cast<std::uint32_t>(reconnects),
                                                              "Transcription dropped. Reconnecting."}};
        co_await session_events.send(std::move(reconnecting));
        reconnect_at = Clock::now() + wait;
      } else {
        stop_reason = "Transcription lost. Start the call again.";
      }
    } else if (reconnect_at && now >= *reconnect_at) {
      reconnect_at.reset();
      start_transcriber();
    } else {
      auto deadline = next_tick;
      if (reconnect_at) deadline = std::min(deadline, *reconnect_at);
      co_await wake->wait_until(deadline);
    }
  }

  if (running) {
    // Closing the audio channel lets the transcriber finish its stream; a transcriber that
    // takes longer than the grace period is left to run on alone.
    running->audio.reset();
    co_await running->task.wait_for(kStopWait);
    while (auto transcript = transcript_rx.try_recv()) {
      SessionEvent late{std::move(*transcript)};
      co_await session_events.send(std::move(late));
    }
  }
  SessionEvent stopped{CaptureStatus::Stopped{*stop_reason}};
  co_await session_events.send(std::move(stopped));
}

}  // namespace quornvale_core::session
