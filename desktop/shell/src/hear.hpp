#pragma once

#include "app.hpp"
#include "capture_bridge.hpp"

#include <cstdint>

// The hearing check: a timed capture of the default microphone and all system audio, without
// transcription, that writes what it sees into "hear-{unix seconds}.jsonl" in the log folder.
namespace quornvale_desktop_lib {

// Runs one check to its end. `app` and `state` must outlive it.
net::awaitable<void> hear(App& app, AppState& state, std::uint64_t seconds);

}  // namespace quornvale_desktop_lib
