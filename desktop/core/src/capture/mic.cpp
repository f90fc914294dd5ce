/*
 * Opens an input device and turns its blocks into resampled frames and meter levels. Opening picks
 * a device, reads its default configuration, builds a callback for that sample format and starts
 * the stream, and each failing step returns early with an error. From then on the device's thread
 * drives the callback: 16-bit blocks are first converted to floats, then every block goes through
 * the resampler to the meter and the frame sink. Ready is reported only once the stream has
 * started, and later stream errors go to the same status sink.
 */
#include "capture/mic.hpp"

#include "log.hpp"
#include "resample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace quornvale_core::capture::mic {
namespace {

namespace audio = platform::audio;

constexpr std::string_view log_target = "quornvale_core::capture::mic";

// The data callback and what it owns for the life of the stream. It runs on the device's
// thread, one block at a time, so nothing in it needs a lock; it never waits.
class Capture {
 public:
  Capture(resample::Resampler resampler, Meter meter, FrameSink frames)
      : resampler_(std::move(resampler)), meter_(std::move(meter)), frames_(std::move(frames)) {}

  void operator()(std::span<const float> block) {
    auto out = resampler_.process(block);
    meter_.set(resampler_.take_level());
    // A block may yield no output samples; the meter is still updated, but no empty frame is
    // offered.
    if (!out.empty()) frames_.offer({std::move(out), types::Channel::mic});
  }

  void operator()(std::span<const std::int16_t> block) {
    // Full positive scale, 32767, maps to exactly 1.0, while -32768 lands just below -1.0.
    convert(block, [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
  }

  void operator()(std::span<const std::uint16_t> block) {
    // Unsigned samples are centred on 32768: 0 becomes -1.0, 32768 becomes 0.0 and 65535 just
    // under 1.0.
    convert(block, [](std::uint16_t s) { return static_cast<float>(static_cast<int>(s) - 32768) / 32768.0f; });
  }

 private:
  template <class T, class F>
  void convert(std::span<const T> block, F to_float) {
    // Reusing the buffer means memory is allocated only when a block is larger than any before it,
    // which matters on the device's thread.
    floats_.resize(block.size());
    std::transform(block.begin(), block.end(), floats_.begin(), to_float);
    (*this)(std::span<const float>(floats_));
  }

  resample::Resampler resampler_;
  Meter meter_;
  FrameSink frames_;
  std::vector<float> floats_;  // the last 16-bit block as floats
};

// The data callback for a device's sample format; none for a format we do not take.
std::optional<audio::InputDataCallback> data_callback(audio::SampleFormat format, Capture capture) {
  // The element type chosen here decides which overload of Capture's call operator receives the
  // blocks.
  switch (format) {
    case audio::SampleFormat::f32: return audio::DataCallback<float>(std::move(capture));
    case audio::SampleFormat::i16: return audio::DataCallback<std::int16_t>(std::move(capture));
    case audio::SampleFormat::u16: return audio::DataCallback<std::uint16_t>(std::move(capture));
    default: return std::nullopt;
  }
}

// Each stream error gives one log line and one Ended; the stream stays as the facility left it
// until the session drops the source.
audio::ErrorCallback error_callback(StatusSink status) {
  // The logger is looked up while the callback is being built, so the error path only has to use
  // it.
  return [status = std::move(status), logger = log::logger(log_target)](const Error& error) {
    logger->error("mic stream error: {}", error.message());
    status.ended(error.message());
  };
}

// The first device that can record and whose name is exactly `name`.
Result<std::unique_ptr<audio::Device>> find_device(audio::Host& host, const std::string& name) {
  auto devices = host.devices();
  if (!devices) return devices.take_error();
  for (auto& device : *devices) {
    if (!device->can_record()) continue;
    // A device whose name cannot be read is passed over instead of failing the search.
    if (auto candidate = device->name(); candidate && *candidate == name) return std::move(device);
  }
  return Error(fmt::format("Microphone '{}' not found.", name));
}

Result<std::unique_ptr<audio::Device>> choose_device(audio::Host& host, const std::optional<std::string>& name) {
  // A named device that is missing is an error; there is no fallback to the default, so the user
  // is not recorded from an unexpected microphone.
  if (name) return find_device(host, *name);
  if (auto device = host.default_input_device()) return device;
  return Error("No microphone found.");
}

}  // namespace

Result<MicSource> MicSource::open(audio::Host& host, const std::optional<std::string>& device_name, FrameSink frames,
                                  Meter meter, StatusSink status) {
  auto device = choose_device(host, device_name);
  if (!device) return device.take_error();
  auto name = (*device)->name();
  // The name serves only as a label here, so failing to read it does not stop the opening.
  std::string label = name ? std::move(*name) : "Microphone";

  auto config = (*device)->default_input_config();
  if (!config) {
    return Error(fmt::format(
        "Microphone access is off for Quornvale. Turn it on in System Settings > Privacy & Security > Microphone, "
        "then try again. ({})",
        config.error().message()));
  }
  // Checked before the rate reaches the resampler.
  if (config->sample_rate == 0) return Error("Unsupported microphone sample rate 0 Hz");

  // The meter and the sink move into the callback, which the stream then owns.
  Capture capture(resample::Resampler(config->channels, config->sample_rate), std::move(meter), std::move(frames));
  auto data = data_callback(config->sample_format, std::move(capture));
  if (!data) return Error(fmt::format("Unsupported microphone format {}", audio::short_name(config->sample_format)));

  // The stream is asked for the same channel count and rate the resampler was built with; the two
  // must stay equal. The status sink is copied, not moved, because it is needed again for Ready.
  auto stream = (*device)->build_input_stream({config->channels, config->sample_rate}, std::move(*data),
                                              error_callback(status));
  if (!stream) return stream.take_error();
  if (auto started = (*stream)->play(); !started) return started.take_error().with_context("start microphone");

  // Comes after play so that a failed start never reports Ready, and before the label is moved
  // away.
  status.ready(label);
  return MicSource(std::move(label), std::move(*stream));
}

Result<MicSource> MicSource::open(const std::optional<std::string>& device_name, FrameSink frames, Meter meter,
                                  StatusSink status) {
  return open(*audio::default_host(), device_name, std::move(frames), std::move(meter), std::move(status));
}

std::vector<std::string> list_inputs(audio::Host& host) {
  std::vector<std::string> names;
  auto devices = host.devices();
  if (!devices) return names;
  for (const auto& device : *devices) {
    if (!device->can_record()) continue;
    if (auto name = device->name()) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::string> list_inputs() { return list_inputs(*audio::default_host()); }

}  // namespace quornvale_core::capture::mic
