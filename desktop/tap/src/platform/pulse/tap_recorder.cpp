#include "platform/pulse/tap_recorder.hpp"

#include <algorithm>
#include <string>

namespace quornvale_tap::platform::pulse {
namespace {

constexpr std::uint32_t channels = 2;
constexpr pa_usec_t fragment_usec = 20000;  // one desktop-side frame of 16 kHz audio per read
constexpr std::size_t fragments_per_second = 50;

// What one look at the server found for the starting rate.
struct Survey {
  Connection* connection;
  const Selection* selection;
  std::uint32_t server_rate = 0;
  std::string default_sink{};
  std::optional<std::uint32_t> stream_sink{};  // of the first selected stream
  std::optional<std::uint32_t> sink_rate{};
};

void on_survey_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* survey = static_cast<Survey*>(userdata);
  if (info != nullptr) {
    survey->server_rate = info->sample_spec.rate;
    if (info->default_sink_name != nullptr) survey->default_sink = info->default_sink_name;
  }
  survey->connection->signal();
}

void on_survey_stream(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* survey = static_cast<Survey*>(userdata);
  if (eol != 0) {
    survey->connection->signal();
  } else if (!survey->stream_sink && survey->selection->selects(stream_process_id(info->proplist))) {
    survey->stream_sink = info->sink;
  }
}

void on_survey_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* survey = static_cast<Survey*>(userdata);
  if (eol != 0) {
    survey->connection->signal();
  } else {
    survey->sink_rate = info->sample_spec.rate;
  }
}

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

std::optional<std::uint32_t> TapRecorder::starting_rate(Connection& connection, const Selection& selection) {
  pa_context* context = connection.context();
  Survey survey{&connection, &selection};
  connection.wait(pa_context_get_server_info(context, on_survey_server, &survey));
  connection.wait(pa_context_get_sink_input_info_list(context, on_survey_stream, &survey));
  if (survey.stream_sink) {
    connection.wait(pa_context_get_sink_info_by_index(context, *survey.stream_sink, on_survey_sink, &survey));
  } else if (!survey.default_sink.empty()) {
    connection.wait(pa_context_get_sink_info_by_name(context, survey.default_sink.c_str(), on_survey_sink, &survey));
  }
  if (survey.sink_rate) return survey.sink_rate;
  if (survey.server_rate != 0) return survey.server_rate;
  return std::nullopt;
}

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
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK);
  if (const int error = connection_.run_for_success([&](auto callback, void* userdata) {
        return pa_context_subscribe(context, mask, callback, userdata);
      })) {
    return error;
  }
  running_ = true;
  // The server answers in order: the sinks' rates are known before the first stream.
  if (pa_operation* op = pa_context_get_sink_info_list(context, on_sink, this)) pa_operation_unref(op);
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
  const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
  pa_operation* op = nullptr;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    if (removed) {
      self->close_monitor(index);
    } else {
      // New, or changed: it may have moved to another sink.
      op = pa_context_get_sink_input_info(context, index, on_sink_input, self);
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    if (removed) {
      self->sink_rates_.erase(index);
    } else {
      op = pa_context_get_sink_info_by_index(context, index, on_sink, self);
    }
  }
  if (op != nullptr) pa_operation_unref(op);
}

void TapRecorder::on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  if (eol != 0 || info == nullptr || !self->running_) return;
  if (const auto found = self->monitors_.find(info->index); found != self->monitors_.end()) {
    if (found->second->sink == info->sink) return;
    self->close_monitor(info->index);  // it records the sink the stream has left
  }
  if (!self->selection_.selects(stream_process_id(info->proplist))) return;
  // The first stream to record sets the rate: that of the sink it plays on.
  const auto sink_rate = self->sink_rates_.find(info->sink);
  if (self->monitors_.empty() && sink_rate != self->sink_rates_.end()) self->set_rate(sink_rate->second);
  self->open_monitor(info->index, info->sink);
}

void TapRecorder::on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  if (eol != 0 || info == nullptr || !self->running_) return;
  const std::uint32_t rate = info->sample_spec.rate;
  if (const auto [known, added] = self->sink_rates_.try_emplace(info->index, rate); !added) {
    // A sink reports every change of its volume too: only a new rate counts.
    if (known->second == rate) return;
    known->second = rate;
  }
  if (rate != self->rate() && self->records_from(info->index)) {
    // Opened anew, the first of them sets the new rate.
    self->close_all();
    self->list_sink_inputs();
  }
}

void TapRecorder::set_rate(std::uint32_t rate) {
  if (rate == this->rate()) return;
  {
    std::lock_guard lock(rate_mutex_);
    rate_ = rate;
  }
  mixer_ = LaneMixer(channels, rate / fragments_per_second);
  on_format_change_();
}

bool TapRecorder::records_from(std::uint32_t sink) const {
  return std::any_of(monitors_.begin(), monitors_.end(), [&](const auto& entry) { return entry.second->sink == sink; });
}

void TapRecorder::open_monitor(std::uint32_t sink_input, std::uint32_t sink) {
  const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, rate(), channels};
  pa_stream* stream = pa_stream_new(connection_.context(), "Quornvale tap", &sample_spec, nullptr);
  if (stream == nullptr) return;
  auto monitor = std::make_unique<Monitor>(Monitor{this, sink_input, sink, stream});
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
