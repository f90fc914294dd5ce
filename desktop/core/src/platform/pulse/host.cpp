/*
 * Lists PulseAudio sources as audio devices and opens recording streams on them. Each host call
 * makes a connection, starts its queries through `Mainloop::run`, and waits while callbacks on the
 * loop's thread fill an object on the caller's stack. The resulting devices share that
 * connection's loop and pass it on to the streams they build.
 */
#include "platform/pulse/host.hpp"

#include "platform/pulse/stream.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>

#include <vector>

namespace quornvale_core::platform::pulse {
namespace {

using audio::SampleFormat;

// Gathers the replies of one source query.
class SourceQuery {
 public:
  // Called once per source with `eol` 0, then once with a positive `eol` and no record, which
  // needs no action. A negative `eol` means the query failed.
  static void info_cb(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<SourceQuery*>(userdata);
    if (eol < 0) {
      self->on_error(pa_context_errno(context));
    } else if (eol == 0) {
      self->on_source(*info);
    }
  }

  // A recorded failure wins over sources already gathered. The records are moved out, so this can
  // be called only on an expiring query.
  Result<std::vector<SourceRecord>> take() && {
    if (failure_) return error_from_code(*failure_);
    return std::move(found_);
  }

 private:
  void on_error(int code) { failure_ = code; }

  // The server's record is valid only during the callback, so its strings are copied here.
  void on_source(const pa_source_info& info) {
    SourceRecord record{info.name ? info.name : "", std::nullopt, info.sample_spec,
                        info.monitor_of_sink != PA_INVALID_INDEX};
    if (info.description) record.description = info.description;
    found_.push_back(std::move(record));
  }

  std::vector<SourceRecord> found_;
  std::optional<int> failure_;
};

// Leaves the string untouched when the server names no default, which the caller sees as an empty
// name.
void default_source_cb(pa_context*, const pa_server_info* info, void* userdata) {
  if (info && info->default_source_name) *static_cast<std::string*>(userdata) = info->default_source_name;
}

// A null `by_name` asks for every source. `query` may live on the stack because `run` returns only
// after the operation has stopped running.
Result<std::vector<SourceRecord>> query_sources(Mainloop& loop, const std::string* by_name) {
  SourceQuery query;
  auto ran = loop.run([&](pa_context* context) {
    return by_name ? pa_context_get_source_info_by_name(context, by_name->c_str(), &SourceQuery::info_cb, &query)
                   : pa_context_get_source_info_list(context, &SourceQuery::info_cb, &query);
  });
  // Two failures are possible: the operation could not be started or was cancelled, or it finished
  // but the server answered with an error, which only `take` reports.
  if (!ran) return ran.take_error();
  return std::move(query).take();
}

}  // namespace

Result<std::vector<std::unique_ptr<audio::Device>>> PulseHost::devices() {
  auto loop = Mainloop::connect();
  if (!loop) return loop.take_error();
  auto sources = query_sources(**loop, nullptr);
  if (!sources) return sources.take_error();
  std::vector<std::unique_ptr<audio::Device>> devices;
  for (auto& source : *sources) {
    // Passing `*loop` copies the shared pointer, so the connection lasts until the last of these
    // devices and their streams is gone.
    if (!source.monitor) devices.push_back(std::make_unique<PulseDevice>(*loop, std::move(source)));
  }
  return devices;
}

std::unique_ptr<audio::Device> PulseHost::default_input_device() {
  auto loop = Mainloop::connect();
  // The return type carries no error, so a missing server or a failed query looks the same to the
  // caller as having no default device.
  if (!loop) return nullptr;
  std::string name;
  auto ran = (*loop)->run([&](pa_context* context) { return pa_context_get_server_info(context, &default_source_cb, &name); });
  if (!ran || name.empty()) return nullptr;
  // The server information gives only a name; this second query fetches the full record. A source
  // that vanishes in between makes the query fail and yields no device.
  auto sources = query_sources(**loop, &name);
  // A monitor as the server's default source records the speakers, not a person.
  if (!sources || sources->empty() || sources->front().monitor) return nullptr;
  return std::make_unique<PulseDevice>(*loop, std::move(sources->front()));
}

Result<std::string> PulseDevice::name() const {
  if (!source_.description) return Error("The device has no description.");
  return *source_.description;
}

bool PulseDevice::can_record() const { return pa_sample_spec_valid(&source_.sample_spec) != 0; }

// Channels and rate pass through unchanged and only the format is mapped: a stereo S24LE source at
// 48000 Hz is offered as 2 channels, 48000 Hz, f32.
Result<audio::SupportedStreamConfig> PulseDevice::default_input_config() const {
  if (!can_record()) return error_from_code(PA_ERR_NOTSUPPORTED);
  SampleFormat format;
  switch (source_.sample_spec.format) {
    case PA_SAMPLE_U8: format = SampleFormat::u8; break;
    // The server expands companded samples to 16 bits.
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: format = SampleFormat::i16; break;
    // The server converts for its clients: samples wider than 16 bits are recorded as floats,
    // which keep their precision.
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: format = SampleFormat::f32; break;
    default: return error_from_code(PA_ERR_NOTSUPPORTED);
  }
  return audio::SupportedStreamConfig{source_.sample_spec.channels, source_.sample_spec.rate, format};
}

Result<std::unique_ptr<audio::InputStream>> PulseDevice::build_input_stream(const audio::StreamConfig& config,
                                                                            audio::InputDataCallback data,
                                                                            audio::ErrorCallback error) {
  auto stream = std::make_unique<PulseInputStream>(loop_, std::move(data), std::move(error));
  // On failure the early return destroys the unconnected stream together with the callbacks moved
  // into it.
  if (auto connected = stream->connect(source_.name, config); !connected) return connected.take_error();
  return std::unique_ptr<audio::InputStream>(std::move(stream));
}

}  // namespace quornvale_core::platform::pulse
