#pragma once

#include "capture/stream_format.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/pulse/connection.hpp"
#include "platform/pulse/lane_mixer.hpp"
#include "platform/pulse/monitor_stream.hpp"
#include "platform/pulse/playback_streams.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quornvale_tap::platform::pulse {

// Which playback streams a tap records, by the process that plays them.
struct Selection {
  TapMode mode = TapMode::mixdown_of_processes;
  std::vector<std::int32_t> pids;  // recorded (mixdown) or left out (global)

  bool selects(std::optional<std::int32_t> pid) const;
};

// The running side of a tap: one monitor stream per selected playback stream (also those that
// appear later), recorded as 32-bit float stereo, mixed and handed to the I/O procedure on the
// loop's thread. A stream is selected by the process that plays it, its own or its client's; a
// stream that plays into no sink (one that feeds a virtual microphone, say) waits until it plays
// into one. It records at the rate of the sink that the first stream to record plays on,
// so that the server does not resample it first: when that rate differs from the one before,
// `on_format_change` is called, and when the rate of a sink that a recorded stream plays on
// changes, every monitor is opened anew. (Streams on sinks of other rates at the same time are
// recorded at the one rate, which the server converts them to.)
//
// Thread safety: every call with the connection's lock held, except format(), which any thread
// may call; the callbacks run on the loop's thread.
class TapRecorder {
 public:
  TapRecorder(Connection& connection, Selection selection, std::uint32_t rate, std::function<void()> on_format_change);
  ~TapRecorder();
  TapRecorder(const TapRecorder&) = delete;
  TapRecorder& operator=(const TapRecorder&) = delete;

  // The rate to start at: that of the sink that plays the first selected stream, else of the
  // default sink, else the server's default rate; none when the server cannot tell. Call with
  // the lock held.
  static std::optional<std::uint32_t> starting_rate(Connection& connection, const Selection& selection);

  capture::StreamFormat format() const;
  void set_io_proc(IoProc proc);
  // Follows the server's playback streams from now on. Returns 0 or the error code.
  int start();
  void stop();

 private:
  struct Monitor {
    std::uint32_t sink;  // that the stream played on when the monitor was opened
    std::unique_ptr<MonitorStream> stream;
  };

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* userdata);
  static void on_sink_input(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata);
  static void on_client(pa_context* context, const pa_client_info* info, int eol, void* userdata);
  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* userdata);

  void list_sink_inputs();
  // Records at `rate` from now on; call with no monitor open.
  void set_rate(std::uint32_t rate);
  bool records_from(std::uint32_t sink) const;
  void open_monitor(std::uint32_t sink_input, std::uint32_t sink);
  void close_monitor(std::uint32_t sink_input);
  void close_all();
  void deliver(std::uint32_t sink_input, std::span<const float> samples);
  std::uint32_t rate() const;

  Connection& connection_;
  Selection selection_;
  std::string server_;  // that the connection reached; each monitor connects to it
  std::function<void()> on_format_change_;
  IoProc io_proc_;
  bool running_ = false;
  std::map<std::uint32_t, Monitor> monitors_;  // by sink input
  ClientProcesses clients_;                     // asked for so far, until they change or go
  std::map<std::uint32_t, std::uint32_t> sink_rates_;  // by sink, as the server last told
  LaneMixer mixer_;

  mutable std::mutex rate_mutex_;
  std::uint32_t rate_;
};

}  // namespace quornvale_tap::platform::pulse
