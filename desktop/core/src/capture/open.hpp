#pragma once

#include "capture/meter.hpp"
#include "capture/source.hpp"
#include "error.hpp"
#include "platform/audio.hpp"

#include <memory>
#include <optional>
#include <string>

// The constructors of the session's sources, which hand each one out as an owned AudioSource.
namespace quornvale_core::capture {

// The microphone on channel mic: the named input device, or the system default when none is
// named. Only the error's outermost text is for the user.
Result<std::unique_ptr<AudioSource>> open_mic(const std::optional<std::string>& device, FrameSink frames, Meter meter,
                                              StatusSink status);
// The same on a given host.
Result<std::unique_ptr<AudioSource>> open_mic(platform::audio::Host& host, const std::optional<std::string>& device,
                                              FrameSink frames, Meter meter, StatusSink status);

}  // namespace quornvale_core::capture
