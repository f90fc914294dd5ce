#include "platform/pulse/tap_recorder.hpp"

#include <algorithm>

namespace quornvale_tap::platform::pulse {
namespace {

constexpr std::uint32_t channels = 2;
constexpr pa_usec_t fragment_usec = 20000;  // one desktop-side frame of 16 kHz audio per read
constexpr std::size_t fragments_per_second = 50;

}  // namespace

bool Selection::selects(std::optional<std::int32_t> pid) const {
  const bool listed = pid && std::find(pids.begin(), pids.end(), *pid) != pids.end();
  return mode == TapMode::mixdown_of_processes ? listed : !listed;
}

TapRecorder::TapRecorder(Connection& connection, Selection selection, std::uint32_t rate,
                         std::function<void()> on_format_change)
    : connection_(connection),
      selection_(std::move(selection)),
      on_format_change_(std::move(on_format_change)),
      mixer_(channels, rate / fragments_per_second),
      rate_(rate) {}

TapRecorder::~TapRecorder() { stop(); }

capture::StreamFormat TapRecorder::format() const {
  constexpr std::uint32_t frame_bytes = channels * sizeof(float);
  return {static_cast<double>(rate()),
          capture::format_linear_pcm,
          capture::flag_is_float | capture::flag_is_packed,
          frame_bytes,
          1,
          frame_bytes,
          channels,
          32,
          0};
}

std::uint32_t TapRecorder::rate() const {
  std::lock_guard lock(rate_mutex_);
  return rate_;
}

void TapRecorder::set_io_proc(IoProc proc) { io_proc_ = std::move(proc); }

int TapRecorder::start() {
  pa_context* context = connection_.context();
  pa_context_set_subscribe_callback(context, on_event, this);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
  if (const int error = connection_.run_for_success([&](auto callback, void* userdata) {
        return pa_context_subscribe(context, mask, callback, userdata);
      })) {
    return error;
  }
  running_ = true;
  list_sink_inputs();
  return 0;
}

void TapRecorder::stop() {
  running_ = false;
  pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
  close_all();
}

void TapRecorder::list_sink_inputs() {
  if (pa_operation* op = pa_context_get_sink_input_info_list(connection_.context(), on_sink_input, this)) {
    pa_operation_unref(op);
  }
}

void TapRecorder::on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                           void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  pa_operation* op = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->close_monitor(index);
    } else if (!self->monitors_.contains(index)) {
      // New, or changed after its monitor ended (a stream that moves to another sink loses it).
      op = pa_context_get_sink_input_info(context, index, on_sink_input, self);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    op = pa_context_get_server_info(context, on_server_info, self);
  }
  if (op != nullptr) pa_operation_unref(op);
}

void TapRecorder::on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  if (eol != 0 || info == nullptr || !self->running_) return;
  if (self->monitors_.contains(info->index)) return;
  if (self->selection_.selects(stream_process_id(info->proplist))) self->open_monitor(info->index);
}

void TapRecorder::on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  if (info == nullptr || !self->running_ || info->sample_spec.rate == self->rate()) return;
  {
    std::lock_guard lock(self->rate_mutex_);
    self->rate_ = info->sample_spec.rate;
  }
  self->close_all();
  self->mixer_ = LaneMixer(channels, info->sample_spec.rate / fragments_per_second);
  self->list_sink_inputs();
  self->on_format_change_();
}

void TapRecorder::open_monitor(std::uint32_t sink_input) {
  const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, rate(), channels};
  pa_stream* stream = pa_stream_new(connection_.context(), "Quornvale tap", &sample_spec, nullptr);
  if (stream == nullptr) return;
  auto monitor = std::make_unique<Monitor>(Monitor{this, sink_input, stream});
  pa_stream_set_monitor_stream(stream, sink_input);
  pa_stream_set_state_callback(stream, on_stream_state, monitor.get());
  pa_stream_set_read_callback(stream, on_read, monitor.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &sample_spec));
  // No source named: the server records the monitor of the sink that plays the stream.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream, nullptr, &attr, flags) < 0) {
    pa_stream_unref(stream);
    return;
  }
  mixer_.add(sink_input);
  monitors_.emplace(sink_input, std::move(monitor));
}

void TapRecorder::close_monitor(std::uint32_t sink_input) {
  const auto found = monitors_.find(sink_input);
  if (found == monitors_.end()) return;
  pa_stream* stream = found->second->stream;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  mixer_.remove(sink_input);
  monitors_.erase(found);
}

void TapRecorder::close_all() {
  while (!monitors_.empty()) close_monitor(monitors_.begin()->first);
}

void TapRecorder::on_stream_state(pa_stream* stream, void* userdata) {
  auto* monitor = static_cast<Monitor*>(userdata);
  // The server ends a monitor when its stream goes away or moves to another sink.
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) monitor->owner->close_monitor(monitor->sink_input);
}

void TapRecorder::on_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* monitor = static_cast<Monitor*>(userdata);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    // A hole (no data) is dropped: it carries no audio of the stream.
    if (data != nullptr) {
      monitor->owner->deliver(monitor->sink_input, {static_cast<const float*>(data), bytes / sizeof(float)});
    }
    pa_stream_drop(stream);
  }
}

void TapRecorder::deliver(std::uint32_t sink_input, std::span<const float> samples) {
  const std::span<const float> mixed = mixer_.push(sink_input, samples);
  if (mixed.empty() || !io_proc_) return;
  const capture::AudioBuffer buffer{channels, static_cast<std::uint32_t>(mixed.size_bytes()), mixed.data()};
  io_proc_(capture::BufferList(&buffer, 1));
}

}  // namespace quornvale_tap::platform::pulse
