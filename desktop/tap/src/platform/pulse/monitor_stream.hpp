#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quornvale_tap::platform::pulse {

// The recording of one playback stream, through a monitor stream of its sink input on a
// connection of its own. A server may fail a whole connection over one monitor (PipeWire's
// PulseAudio server does, with a protocol error, for a stream that plays into no sink by the
// time the monitor is made): then this recording ends and nothing else does.
//
// Thread safety: made, used and destroyed on the loop's thread or with the loop's lock held;
// the callbacks run on the loop's thread.
class MonitorStream {
 public:
  using Samples = std::function<void(std::span<const float>)>;

  // The audio of one read: one desktop-side frame of 16 kHz audio.
  static constexpr pa_usec_t fragment_usec = 20000;

  // Starts recording `sink_input` of the server `server` in `format`, from whatever
  // sink it plays on; none when no connection could be begun. `on_samples` takes the recorded
  // samples (holes dropped); `on_end` is called once when the recording ends by itself (the
  // stream or its connection failed or ended), and may destroy the object.
  static std::unique_ptr<MonitorStream> open(pa_mainloop_api* api, const std::string& server,
                                             std::uint32_t sink_input, const pa_sample_spec& format,
                                             Samples on_samples, std::function<void()> on_end);
  ~MonitorStream();
  MonitorStream(const MonitorStream&) = delete;
  MonitorStream& operator=(const MonitorStream&) = delete;

 private:
  MonitorStream(pa_context* context, std::uint32_t sink_input, const pa_sample_spec& format, Samples on_samples,
                std::function<void()> on_end);

  static void on_context_state(pa_context* context, void* userdata);
  static void on_stream_state(pa_stream* stream, void* userdata);
  static void on_read(pa_stream* stream, std::size_t bytes, void* userdata);
  bool record();
  void end();

  pa_context* context_;
  pa_stream* stream_ = nullptr;
  std::uint32_t sink_input_;
  pa_sample_spec format_;
  Samples on_samples_;
  std::function<void()> on_end_;
};

}  // namespace quornvale_tap::platform::pulse
