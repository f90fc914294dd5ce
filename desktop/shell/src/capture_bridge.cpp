#include "capture_bridge.hpp"

#include "capture/open.hpp"
#include "deepgram_client.hpp"
#include "files.hpp"
#include "session.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using quornvale_core::Error;
using quornvale_core::Result;
using quornvale_core::capture::FrameSink;
using quornvale_core::capture::Meter;
using quornvale_core::capture::StatusSink;
using quornvale_core::runtime::Clock;
using quornvale_core::session::SessionEvent;
using quornvale_core::session::SourceEvent;
using quornvale_core::types::CaptureStatus;
using quornvale_core::types::Channel;
using quornvale_core::types::Frame;
namespace runtime = quornvale_core::runtime;
namespace types = quornvale_core::types;

constexpr std::size_t kFrameSlots = 512;
constexpr std::size_t kSessionEventSlots = 256;
constexpr auto kLevelPeriod = 100ms;

void emit_status(App& app, const CaptureStatus& status) { app.emit("capture_status", types::to_json(status)); }

// Passes the supervisor's events on to the page until the supervisor has ended.
net::awaitable<void> forward_events(App& app, runtime::Receiver<SessionEvent> events) {
  while (auto event = co_await events.recv()) {
    if (const auto* status = std::get_if<CaptureStatus>(&event->value)) {
      emit_status(app, *status);
    } else {
      app.emit("transcript", types::to_json(std::get<types::TranscriptEvent>(event->value)));
    }
  }
}

// Emits the levels at once and then every 100 ms until the stop signal changes. Ticks missed
// while the runtime was busy are made up back to back.
net::awaitable<void> tick_levels(App& app, runtime::WatchReceiver<bool> stop, Meter mic, Meter remote) {
  auto wake = std::make_shared<runtime::Notify>(co_await net::this_coro::executor);
  stop.set_notify(wake);
  auto next = Clock::now();
  for (;;) {
    if (stop.has_changed()) co_return;
    if (Clock::now() >= next) {
      app.emit("levels", types::to_json(types::Levels{mic.get(), remote.get()}));
      next += kLevelPeriod;
      continue;
    }
    co_await wake->wait_until(next);
  }
}

}  // namespace

types::Levels current_levels(const AppState& state) { return {state.mic_meter.get(), state.remote_meter.get()}; }

void stop_capture(AppState& state) {
  std::optional<Session> taken;
  {
    std::lock_guard lock(state.session_mutex);
    if (state.current_session) taken.emplace(std::move(*state.current_session));
    state.current_session.reset();
  }
  if (!taken) return;
  taken->stop.send(true);  // nobody may listen any more, which is fine
}

net::awaitable<Result<StartResult>> start_capture(App& app, AppState& state, StartArgs args) {
  stop_capture(state);
  emit_status(app, CaptureStatus::Starting{});

  auto [frames_tx, frames_rx] = runtime::bounded<Frame>(kFrameSlots);
  auto [sources_tx, sources_rx] = runtime::unbounded<SourceEvent>();

  auto mic = quornvale_core::capture::open_mic(args.mic_device, FrameSink(frames_tx), state.mic_meter,
                                               StatusSink(sources_tx, Channel::mic));
  if (!mic) {
    Error error(mic.error().message());
    co_return error;
  }

  std::optional<std::vector<std::uint32_t>> pids;
  if (!args.pids.empty()) pids = args.pids;
  // The tap program's readiness takes seconds, or minutes with the system's permission prompt
  // open; the task waits for it without holding a worker of the runtime. Named arguments: g++ 12
  // destroys a temporary inside a co_await expression twice.
  auto program = sidecar_path();
  FrameSink remote_frames(frames_tx);
  StatusSink remote_status(sources_tx, Channel::remote);
  auto remote = co_await quornvale_core::capture::open_remote(std::move(pids), std::move(program),
                                                              std::move(remote_frames), state.remote_meter,
                                                              std::move(remote_status));
  if (!remote) {
    mic->reset();  // the microphone is released before the reply
    Error error(remote.error().message());
    co_return error;
  }
  frames_tx.reset();
  sources_tx.reset();

  StartResult result{(*mic)->describe(), (*remote)->describe(), false};
  std::shared_ptr<quornvale_core::session::Transcriber> transcriber;
  if (!args.stt_url.empty() && !args.stt_key.empty()) {
    transcriber = std::make_shared<quornvale_core::deepgram::DeepgramTranscriber>(args.stt_url, args.stt_key);
    result.transcribing = true;
  }

  auto [stop_tx, stop_rx] = runtime::watch(false);
  auto [events_tx, events_rx] = runtime::bounded<SessionEvent>(kSessionEventSlots);
  const auto executor = co_await net::this_coro::executor;
  runtime::spawn(executor, quornvale_core::session::supervise(quornvale_core::session::SessionConfig::defaults(),
                                                              std::move(frames_rx), std::move(sources_rx),
                                                              std::move(events_tx), std::move(stop_rx), transcriber));
  runtime::spawn(executor, forward_events(app, std::move(events_rx)));
  runtime::spawn(executor, tick_levels(app, stop_tx.subscribe(), state.mic_meter, state.remote_meter));

  {
    std::lock_guard lock(state.session_mutex);
    // A start that ran alongside this one may have stored its session meanwhile; it is
    // replaced, and loses its stop sender without a stop signal.
    state.current_session.reset();
    state.current_session.emplace(std::move(*mic), std::move(*remote), std::move(stop_tx));
  }
  emit_status(app, CaptureStatus::Running{result.mic, result.remote});
  co_return result;
}

}  // namespace quornvale_desktop_lib
