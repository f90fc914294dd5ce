#pragma once

#include "platform/audio.hpp"
#include "platform/pulse/mainloop.hpp"

#include <pulse/sample.h>

#include <memory>
#include <optional>
#include <string>

namespace quornvale_core::platform::pulse {

// What the server told us about one source.
struct SourceRecord {
  std::string name;                        // the server's identifier
  std::optional<std::string> description;  // what a person recognises
  pa_sample_spec sample_spec{};
  bool monitor = false;  // records what a sink plays; not a microphone
};

// The PulseAudio host: its devices are the server's sources that are not monitors of outputs.
// Each call makes its own connection, which the devices and streams it hands out keep.
class PulseHost final : public audio::Host {
 public:
  Result<std::vector<std::unique_ptr<audio::Device>>> devices() override;
  std::unique_ptr<audio::Device> default_input_device() override;
};

class PulseDevice final : public audio::Device {
 public:
  PulseDevice(std::shared_ptr<Mainloop> loop, SourceRecord source)
      : loop_(std::move(loop)), source_(std::move(source)) {}

  Result<std::string> name() const override;
  bool can_record() const override;
  Result<audio::SupportedStreamConfig> default_input_config() const override;
  Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::StreamConfig& config,
                                                                 audio::InputDataCallback data,
                                                                 audio::ErrorCallback error) override;

 private:
  std::shared_ptr<Mainloop> loop_;
  SourceRecord source_;
};

}  // namespace quornvale_core::platform::pulse
