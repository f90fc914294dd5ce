#include "platform/pulse/tap_recorder.hpp"

#include <algorithm>
#include <string>

namespace quornvale_tap::platform::pulse {
namespace {

constexpr std::uint32_t channels = 2;

// How far the mix waits for a lane that lags: a few reads, since the monitors' connections are
// served one after the other and each may bring more than one read at a time.
constexpr pa_usec_t hold_usec = 5 * MonitorStream::fragment_usec;
std::size_t hold_frames(std::uint32_t rate) { return rate * hold_usec / PA_USEC_PER_SEC; }

// What one look at the server found for the starting rate.
struct Survey {
  Connection* connection;
  std::uint32_t server_rate = 0;
  std::string default_sink{};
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

void on_survey_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* survey = static_cast<Survey*>(userdata);
  if (eol != 0) {
    survey->connection->signal();
  } else {
    survey->sink_rate = info->sample_spec.rate;
  }
}

// Lets an operation run on without waiting for it: its callback handles the answer.
void run_on(pa_operation* op) {
  if (op != nullptr) pa_operation_unref(op);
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
      server_(connection.server()),
      on_format_change_(std::move(on_format_change)),
      mixer_(channels, hold_frames(rate)),
      rate_(rate) {}

TapRecorder::~TapRecorder() { stop(); }

std::optional<std::uint32_t> TapRecorder::starting_rate(Connection& connection, const Selection& selection) {
  pa_context* context = connection.context();
  Survey survey{&connection};
  connection.wait(pa_context_get_server_info(context, on_survey_server, &survey));
  std::optional<std::uint32_t> stream_sink;  // of the first selected stream that plays into a sink
  if (const auto streams = list_playback_streams(connection)) {
    const auto first = std::find_if(streams->begin(), streams->end(), [&](const PlaybackStream& stream) {
      return stream.sink != PA_INVALID_INDEX && selection.selects(stream.pid);
    });
    if (first != streams->end()) stream_sink = first->sink;
  }
  if (stream_sink) {
    connection.wait(pa_context_get_sink_info_by_index(context, *stream_sink, on_survey_sink, &survey));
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
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_CLIENT);
  if (const int error = connection_.run_for_success([&](auto callback, void* userdata) {
        return pa_context_subscribe(context, mask, callback, userdata);
      })) {
    return error;
  }
  running_ = true;
  // The server answers in order: the sinks' rates are known before the first stream.
  run_on(pa_context_get_sink_info_list(context, on_sink, this));
  list_sink_inputs();
  return 0;
}

void TapRecorder::stop() {
  running_ = false;
  pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
  close_all();
}

void TapRecorder::list_sink_inputs() {
  run_on(pa_context_get_sink_input_info_list(connection_.context(), on_sink_input, this));
}

void TapRecorder::on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                           void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    if (removed) {
      self->close_monitor(index);
    } else {
      // New, or changed: it may have moved to another sink, or into one.
      run_on(pa_context_get_sink_input_info(context, index, on_sink_input, self));
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    if (removed) {
      self->sink_rates_.erase(index);
    } else {
      run_on(pa_context_get_sink_info_by_index(context, index, on_sink, self));
      // PipeWire's server may show a stream that moves to a sink, or plays into one at last,
      // only by a change of that sink: every stream is looked at again.
      self->list_sink_inputs();
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_CLIENT) {
    // A client that changes or goes is asked anew when a stream of it needs it.
    self->clients_.erase(index);
  }
}

void TapRecorder::on_sink_input(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  if (eol != 0 || info == nullptr || !self->running_) return;
  if (const auto found = self->monitors_.find(info->index); found != self->monitors_.end()) {
    if (found->second.sink == info->sink) return;
    self->close_monitor(info->index);  // it records the sink the stream has left
  }
  // A stream that plays into no sink has no monitor: asking for one fails the whole connection
  // on PipeWire's PulseAudio server. It waits until a change shows it playing into a sink.
  if (info->sink == PA_INVALID_INDEX) return;
  const auto own_pid = process_id(info->proplist);
  if (!own_pid && info->client != PA_INVALID_INDEX && self->clients_.try_emplace(info->client).second) {
    // Its client is asked once, then the stream again: the server answers in order, so the
    // second look finds the client's process.
    run_on(pa_context_get_client_info(context, info->client, on_client, self));
    run_on(pa_context_get_sink_input_info(context, info->index, on_sink_input, self));
    return;
  }
  if (!self->selection_.selects(stream_process(own_pid, info->client, self->clients_))) return;
  // The first stream to record sets the rate: that of the sink it plays on.
  const auto sink_rate = self->sink_rates_.find(info->sink);
  if (self->monitors_.empty() && sink_rate != self->sink_rates_.end()) self->set_rate(sink_rate->second);
  self->open_monitor(info->index, info->sink);
}

void TapRecorder::on_client(pa_context*, const pa_client_info* info, int eol, void* userdata) {
  auto* self = static_cast<TapRecorder*>(userdata);
  if (eol != 0 || info == nullptr) return;
  if (const auto found = self->clients_.find(info->index); found != self->clients_.end()) {
    found->second = process_id(info->proplist);
  }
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
  mixer_ = LaneMixer(channels, hold_frames(rate));
  on_format_change_();
}

bool TapRecorder::records_from(std::uint32_t sink) const {
  return std::any_of(monitors_.begin(), monitors_.end(), [&](const auto& entry) { return entry.second.sink == sink; });
}

void TapRecorder::open_monitor(std::uint32_t sink_input, std::uint32_t sink) {
  const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32LE, rate(), channels};
  auto stream = MonitorStream::open(
      connection_.api(), server_, sink_input, sample_spec,
      [this, sink_input](std::span<const float> samples) { deliver(sink_input, samples); },
      [this, sink_input] { close_monitor(sink_input); });
  if (!stream) return;
  mixer_.add(sink_input);
  monitors_.emplace(sink_input, Monitor{sink, std::move(stream)});
}

void TapRecorder::close_monitor(std::uint32_t sink_input) {
  const auto found = monitors_.find(sink_input);
  if (found == monitors_.end()) return;
  mixer_.remove(sink_input);
  monitors_.erase(found);
}

void TapRecorder::close_all() {
  while (!monitors_.empty()) close_monitor(monitors_.begin()->first);
}

void TapRecorder::deliver(std::uint32_t sink_input, std::span<const float> samples) {
  const std::span<const float> mixed = mixer_.push(sink_input, samples);
  if (mixed.empty() || !io_proc_) return;
  const capture::AudioBuffer buffer{channels, static_cast<std::uint32_t>(mixed.size_bytes()), mixed.data()};
  io_proc_(capture::BufferList(&buffer, 1));
}

}  // namespace quornvale_tap::platform::pulse
