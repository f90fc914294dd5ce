/*
 * Records a single playback stream as float samples, over a context of its own on the caller's
 * loop. open() only starts the connection; once the context is ready, on_context_state() calls
 * record(), and on_read() then passes on the audio. A later failure or end of either context or
 * stream leads to end(). The callbacks hold a plain pointer to the object, so it must be destroyed
 * on the loop's thread or with the loop's lock held.
 */
#include "platform/pulse/monitor_stream.hpp"

#include <utility>

namespace quornvale_tap::platform::pulse {
std::unique_ptr<MonitorStream> MonitorStream::open(pa_mainloop_api* api, const std::string& server,
                                                   std::uint32_t sink_input, const pa_sample_spec& format,
                                                   Samples on_samples, std::function<void()> on_end) {
  pa_context* context = pa_context_new(api, "Quornvale tap");
  if (context == nullptr) return nullptr;
  // The monitor owns the context from here on, so the failure return below releases it through the
  // destructor.
  std::unique_ptr<MonitorStream> monitor(
      new MonitorStream(context, sink_input, format, std::move(on_samples), std::move(on_end)));
  if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return nullptr;
  }
  // Set only now, so that a failure inside the connect call never reaches `on_end`; every later
  // change comes through the loop.
  pa_context_set_state_callback(context, on_context_state, monitor.get());
  return monitor;
}

MonitorStream::MonitorStream(pa_context* context, std::uint32_t sink_input, const pa_sample_spec& format,
                             Samples on_samples, std::function<void()> on_end)
    : context_(context),
      sink_input_(sink_input),
      format_(format),
      on_samples_(std::move(on_samples)),
      on_end_(std::move(on_end)) {}

MonitorStream::~MonitorStream() {
  if (stream_ != nullptr) {
    // Callbacks are removed before the disconnect, whose state change would otherwise call on_end
    // from within the destructor.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  pa_context_set_state_callback(context_, nullptr, nullptr);
  if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) pa_context_disconnect(context_);
  pa_context_unref(context_);
}

void MonitorStream::on_context_state(pa_context* context, void* userdata) {
  auto* self = static_cast<MonitorStream*>(userdata);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    if (!self->record()) self->end();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    self->end();
  }
}

bool MonitorStream::record() {
  stream_ = pa_stream_new(context_, "Quornvale tap", &format_, nullptr);
  if (stream_ == nullptr) return false;
  // Must come before the connect call; it narrows the recording from the sink's whole mix to this
  // one sink input.
  pa_stream_set_monitor_stream(stream_, sink_input_);
  pa_stream_set_state_callback(stream_, on_stream_state, this);
  pa_stream_set_read_callback(stream_, on_read, this);
  pa_buffer_attr attr{};
  // The value -1 leaves a setting to the server. For recording only maxlength and fragsize count;
  // the other three concern playback.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &format_));
  // No source named: the server records the monitor of the sink that plays the stream.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  // A 0 means only that the request was sent; a refusal by the server arrives later through
  // on_stream_state().
  return pa_stream_connect_record(stream_, nullptr, &attr, flags) == 0;
}

void MonitorStream::end() {
  // The function is moved out before it runs, so it runs once even when stream and context both
  // end, and it outlives the member if it destroys this monitor.
  if (on_end_) std::exchange(on_end_, nullptr)();
}

void MonitorStream::on_stream_state(pa_stream* stream, void* userdata) {
  // The server ends a monitor when its stream goes away or moves to another sink.
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) static_cast<MonitorStream*>(userdata)->end();
}

void MonitorStream::on_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* self = static_cast<MonitorStream*>(userdata);
  const void* data = nullptr;
  std::size_t bytes = 0;
  // Reads until the buffer is empty, which shows as 0 bytes and must not be dropped. A hole has a
  // size but no data and needs the drop to get past it.
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    // A hole (no data) is dropped: it carries no audio of the stream.
    if (data != nullptr) self->on_samples_({static_cast<const float*>(data), bytes / sizeof(float)});
    pa_stream_drop(stream);
  }
}

}  // namespace quornvale_tap::platform::pulse
