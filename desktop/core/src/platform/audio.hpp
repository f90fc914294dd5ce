#pragma once

#include "error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The audio-device facility, in layers: a host lists its devices, a device has a name and a
// default input configuration and builds input streams, and a stream delivers blocks of
// interleaved samples to its data callback once it plays. Backends live in their own folders;
// `default_host` is the one place that picks one.
namespace quornvale_core::platform::audio {

using SampleRate = std::uint32_t;
using ChannelCount = std::uint16_t;

enum class SampleFormat { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

// "I16", "F32", …: how errors and logs name a format.
std::string_view short_name(SampleFormat format);

// What a stream is opened with; its sample format follows from the data callback's type.
struct StreamConfig {
  ChannelCount channels = 0;
  SampleRate sample_rate = 0;
  bool operator==(const StreamConfig&) const = default;
};

// A configuration a device offers.
struct SupportedStreamConfig {
  ChannelCount channels = 0;
  SampleRate sample_rate = 0;
  SampleFormat sample_format = SampleFormat::f32;
  bool operator==(const SupportedStreamConfig&) const = default;
};

// The texts of the stream errors that every backend reports.
inline constexpr std::string_view device_lost_message =
    "The requested device is no longer available. For example, it has been unplugged.";
Error backend_specific_error(std::string_view description);

template <class T>
using DataCallback = std::function<void(std::span<const T>)>;
// The callback's sample type is the stream's sample format.
using InputDataCallback =
    std::variant<DataCallback<float>, DataCallback<std::int16_t>, DataCallback<std::uint16_t>>;
using ErrorCallback = std::function<void(const Error&)>;

// A built input stream. It delivers nothing until `play`; a device that goes away pauses it and
// is then reported through the error callback. Destroying it stops and releases it; neither
// callback runs after that, so never destroy it from inside one of them.
//
// Thread safety: `play` and destruction from one thread at a time; the callbacks run on the
// backend's own thread, one at a time.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
};

// Thread safety: one thread at a time.
class Device {
 public:
  virtual ~Device() = default;
  // The name a person recognises.
  virtual Result<std::string> name() const = 0;
  // True when the device has at least one input configuration.
  virtual bool can_record() const = 0;
  virtual Result<SupportedStreamConfig> default_input_config() const = 0;
  // Builds a stream with the device's default buffer size.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  InputDataCallback data,
                                                                  ErrorCallback error) = 0;
};

// Thread safety: one thread at a time; devices and streams outlive the host that made them.
class Host {
 public:
  virtual ~Host() = default;
  virtual Result<std::vector<std::unique_ptr<Device>>> devices() = 0;
  // None when the system has no default input device.
  virtual std::unique_ptr<Device> default_input_device() = 0;
};

// The system's default audio host.
std::unique_ptr<Host> default_host();

}  // namespace quornvale_core::platform::audio
