#pragma once

#include "app.hpp"
#include "args.hpp"
#include "capture/meter.hpp"
#include "capture/source.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

#include <memory>
#include <mutex>
#include <optional>

// Capture sessions as the page drives them: start and stop, the event forwarder and the level
// ticker.
namespace quornvale_desktop_lib {

namespace net = boost::asio;

// One running capture session. Destroying it stops the microphone, then kills the tap program,
// then drops the stop sender, which ends every wait on the stop signal.
struct Session {
  Session(std::unique_ptr<quornvale_core::capture::AudioSource> mic,
          std::unique_ptr<quornvale_core::capture::AudioSource> remote, quornvale_core::runtime::WatchSender<bool> stop)
      : mic_source(std::move(mic)), remote_source(std::move(remote)), stop(std::move(stop)) {}
  Session(Session&&) = default;
  ~Session() {
    mic_source.reset();
    remote_source.reset();
  }

  std::unique_ptr<quornvale_core::capture::AudioSource> mic_source;
  std::unique_ptr<quornvale_core::capture::AudioSource> remote_source;
  quornvale_core::runtime::WatchSender<bool> stop;
};

// The shell's managed state: the two level meters, shared by every session and never reset,
// and the one stored session.
//
// Thread safety: the meters from any thread without locks; the session under its mutex, which is
// held only while a session is taken out or put in.
struct AppState {
  quornvale_core::capture::Meter mic_meter;
  quornvale_core::capture::Meter remote_meter;
  std::mutex session_mutex;
  std::optional<Session> current_session;
};

// Stops any stored session, opens both sources, starts the supervisor, the event forwarder and
// the level ticker, and stores the new session. The error is the failing source's outermost
// text. `app` and `state` must outlive the session's tasks.
net::awaitable<quornvale_core::Result<StartResult>> start_capture(App& app, AppState& state, StartArgs args);

// Stops the stored session, if any; the supervisor reports the final "stopped" itself.
void stop_capture(AppState& state);

quornvale_core::types::Levels current_levels(const AppState& state);

}  // namespace quornvale_desktop_lib
