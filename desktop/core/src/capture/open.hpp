#pragma once

#include "capture/meter.hpp"
#include "capture/source.hpp"
#include "error.hpp"
#include "platform/audio.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The constructors of the session's sources, which hand each one out as an owned AudioSource.
namespace quornvale_core::capture {

// The microphone on channel mic: the named input device, or the system default when none is
// named. Only the error's outermost text is for the user.
Result<std::unique_ptr<AudioSource>> open_mic(const std::optional<std::string>& device, FrameSink frames, Meter meter,
                                              StatusSink status);
// The same on a given host.
Result<std::unique_ptr<AudioSource>> open_mic(platform::audio::Host& host, const std::optional<std::string>& device,
                                              FrameSink frames, Meter meter, StatusSink status);

// Opens the call-audio source: the tap program at `program` on the processes `pids`, or on all
// system audio when there are none. Ends once the program reports that audio flows or the start
// fails, waiting without holding the task's thread; without a program nothing is started.
boost::asio::awaitable<Result<std::unique_ptr<AudioSource>>> open_remote(
    std::optional<std::vector<std::uint32_t>> pids, std::optional<std::filesystem::path> program, FrameSink frames,
    Meter meter, StatusSink status);

}  // namespace quornvale_core::capture
