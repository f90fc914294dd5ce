#include "platform/pulse/stream.hpp"

#include "log.hpp"

#include <pulse/error.h>

#include <type_traits>

namespace quornvale_core::platform::pulse {
namespace {

// A block of about 10 ms, as a device's default buffer gives.
constexpr pa_usec_t block_usec = 10'000;

template <class Callback>
struct SampleOf;
template <class T>
struct SampleOf<audio::DataCallback<T>> {
  using type = T;
};

// The stream's sample format is the data callback's sample type.
pa_sample_format_t format_of(const audio::InputDataCallback& data) {
  return std::visit(
      [](const auto& callback) {
        using T = typename SampleOf<std::decay_t<decltype(callback)>>::type;
        if constexpr (std::is_same_v<T, float>) return PA_SAMPLE_FLOAT32NE;
        else if constexpr (std::is_same_v<T, std::int16_t>) return PA_SAMPLE_S16NE;
        else return PA_SAMPLE_INVALID;  // the server has no unsigned 16-bit samples
      },
      data);
}

}  // namespace

PulseInputStream::PulseInputStream(std::shared_ptr<Mainloop> loop, audio::InputDataCallback data,
                                   audio::ErrorCallback error)
    : loop_(std::move(loop)), data_(std::move(data)), error_(std::move(error)) {}

PulseInputStream::~PulseInputStream() {
  if (!stream_) return;
  {
    Mainloop::Lock lock(*loop_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  log::logger("quornvale_core::platform::pulse")->debug("record stream stopped: {} bytes, {} holes", bytes_, holes_);
}

Result<void> PulseInputStream::connect(const std::string& source, const audio::StreamConfig& config) {
  const pa_sample_spec sample_spec{format_of(data_), config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (sample_spec.format == PA_SAMPLE_INVALID || config.channels > PA_CHANNELS_MAX) {
    return error_from_code(PA_ERR_NOTSUPPORTED);
  }
  Mainloop::Lock lock(*loop_);
  stream_ = pa_stream_new(loop_->context(), "Microphone", &sample_spec, nullptr);
  if (!stream_) return loop_->last_error();
  pa_stream_set_state_callback(stream_, &PulseInputStream::state_cb, this);
  pa_stream_set_read_callback(stream_, &PulseInputStream::read_cb, this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(block_usec, &sample_spec));
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return loop_->last_error();
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return loop_->last_error();
    loop_->wait(lock);
  }
  ready_ = true;
  return {};
}

Result<void> PulseInputStream::play() {
  uncorked_ = false;
  auto ran = loop_->run([this](pa_context*) { return pa_stream_cork(stream_, 0, &PulseInputStream::success_cb, this); });
  if (!ran) return ran;
  if (!uncorked_) {
    Mainloop::Lock lock(*loop_);
    return loop_->last_error();
  }
  return {};
}

void PulseInputStream::state_cb(pa_stream*, void* userdata) { static_cast<PulseInputStream*>(userdata)->on_state(); }

void PulseInputStream::read_cb(pa_stream*, std::size_t, void* userdata) {
  static_cast<PulseInputStream*>(userdata)->on_read();
}

void PulseInputStream::success_cb(pa_stream*, int success, void* userdata) {
  static_cast<PulseInputStream*>(userdata)->uncorked_ = success != 0;
}

void PulseInputStream::on_state() {
  // Once ready, the stream only leaves its good states by failing: the server killed it
  // because its source went away, or the connection broke. Either way no block follows.
  if (ready_ && pa_stream_get_state(stream_) == PA_STREAM_FAILED) {
    error_(loop_->last_error());
  }
  loop_->signal();
}

void PulseInputStream::on_read() {
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    std::size_t nbytes = 0;
    if (pa_stream_peek(stream_, &data, &nbytes) < 0 || nbytes == 0) return;
    if (data) {
      deliver(data, nbytes);
      bytes_ += nbytes;
    } else {
      ++holes_;  // a gap in the recording: nothing to hand on
    }
    pa_stream_drop(stream_);
  }
}

// The server hands whole frames at offsets aligned to the frame size, so the samples are
// aligned for their type.
void PulseInputStream::deliver(const void* data, std::size_t nbytes) {
  std::visit(
      [&](const auto& callback) {
        using T = typename SampleOf<std::decay_t<decltype(callback)>>::type;
        callback(std::span<const T>(static_cast<const T*>(data), nbytes / sizeof(T)));
      },
      data_);
}

}  // namespace quornvale_core::platform::pulse
