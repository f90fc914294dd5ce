#pragma once

#include "capture/meter.hpp"
#include "capture/source.hpp"
#include "error.hpp"
#include "platform/audio.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The microphone source: one input device, resampled to 16 kHz mono and offered as frames on
// channel mic.
namespace quornvale_core::capture::mic {

// A running microphone. Its label is the device's name, or "Microphone" when the name cannot
// be read. Destroying it stops and releases the stream; nothing is reported after that.
//
// Thread safety: `describe` from any thread; destroy it from one thread, never from inside the
// stream's callbacks.
class MicSource final : public AudioSource {
 public:
  // Opens the named input device of `host` (none: its default input device), starts its stream
  // and reports Ready. On failure nothing is reported and everything acquired is released.
  static Result<MicSource> open(platform::audio::Host& host, const std::optional<std::string>& device,
                                FrameSink frames, Meter meter, StatusSink status);
  // The same on the system's default audio host.
  static Result<MicSource> open(const std::optional<std::string>& device, FrameSink frames, Meter meter,
                                StatusSink status);

  std::string describe() const override { return label_; }

 private:
  MicSource(std::string label, std::unique_ptr<platform::audio::InputStream> stream)
      : label_(std::move(label)), stream_(std::move(stream)) {}

  std::string label_;
  std::unique_ptr<platform::audio::InputStream> stream_;
};

// The names of the devices that can record, in the host's order; repeated names stay, a device
// whose name cannot be read is left out. Empty when the devices cannot be listed.
std::vector<std::string> list_inputs(platform::audio::Host& host);
std::vector<std::string> list_inputs();

}  // namespace quornvale_core::capture::mic
