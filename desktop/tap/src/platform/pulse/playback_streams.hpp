#pragma once

#include "platform/pulse/connection.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quornvale_tap::platform::pulse {

// The process ids of the server's clients, by client index (none: the client names none).
using ClientProcesses = std::map<std::uint32_t, std::optional<std::int32_t>>;

// The process that plays a stream: the one its own properties name (`own`), else its client's.
// PipeWire's PulseAudio server puts the process id on the client alone for players that are not
// PulseAudio clients (native PipeWire, ALSA and JACK players).
std::optional<std::int32_t> stream_process(std::optional<std::int32_t> own, std::uint32_t client,
                                           const ClientProcesses& clients);

// A playback stream (a sink input) with the process that plays it.
struct PlaybackStream {
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t sink = PA_INVALID_INDEX;  // none while it plays into no sink
  std::optional<std::int32_t> pid;
};

// Lists the server's playback streams, in its order. Call with the lock held. None when the
// server did not answer.
std::optional<std::vector<PlaybackStream>> list_playback_streams(Connection& connection);

}  // namespace quornvale_tap::platform::pulse
