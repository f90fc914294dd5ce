#pragma once

#include "platform/audio_hardware.hpp"
#include "platform/pulse/connection.hpp"
#include "platform/pulse/tap_recorder.hpp"

#include <memory>
#include <optional>

namespace quornvale_tap::platform::pulse {

// The audio system on a PulseAudio server. A process object is a process that plays at least
// one stream (its id is the process id); a tap selects playback streams by their process; the
// aggregate device records them through monitor streams, as 32-bit float stereo at the rate of
// the sink they play on, which is also the tap's format. The device stops working when the
// connection to the server fails or ends. A failure's status is the server's error code.
//
// Thread safety: the calls come from the main thread; the I/O procedure and the format
// listeners' hand-over run on the connection's loop thread.
class PulseHardware final : public AudioHardware {
 public:
  PulseHardware() = default;
  ~PulseHardware() override;

  Status translate_pid(std::int32_t pid, ObjectId& object) override;
  Status create_process_tap(const TapDescription& description, ObjectId& tap) override;
  Status create_aggregate_device(const AggregateDescription& description, ObjectId& device) override;
  Status read_tap_format(ObjectId tap, capture::StreamFormat& format) override;
  Status read_device_status(ObjectId device) override;
  Status add_listener(ObjectId object, Property property, program::MainLoop& loop,
                      std::function<void()> listener) override;
  Status create_io_proc(ObjectId device, IoProc proc, IoProcId& id) override;
  Status start(ObjectId device, IoProcId id) override;
  Status stop(ObjectId device, IoProcId id) override;
  Status destroy_io_proc(ObjectId device, IoProcId id) override;
  Status destroy_aggregate_device(ObjectId device) override;
  Status destroy_process_tap(ObjectId tap) override;

 private:
  bool is_device(ObjectId device) const;
  using Listeners = std::vector<std::pair<program::MainLoop*, std::function<void()>>>;
  static void announce(const Listeners& listeners);

  Connection connection_;
  std::optional<TapDescription> tap_;
  std::unique_ptr<TapRecorder> recorder_;
  // Under the lock.
  Listeners format_listeners_;
  Listeners alive_listeners_;
};

}  // namespace quornvale_tap::platform::pulse
