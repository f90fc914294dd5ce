#pragma once

#include "capture/stream_format.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quornvale_tap::program {
class MainLoop;
}

namespace quornvale_tap::platform {

// The audio system's calls that the tap program makes: process objects, a private process tap
// read through a private aggregate device, property listeners and an I/O procedure. Every call
// returns a status, 0 on success; a failure's status is the platform's own number.
using Status = std::int32_t;
using ObjectId = std::uint32_t;
using IoProcId = std::uint32_t;

enum class TapMode {
  mixdown_of_processes,            // the listed processes, mixed to stereo
  global_excluding_processes,      // every process but the listed ones, stereo
};

struct TapDescription {
  TapMode mode = TapMode::mixdown_of_processes;
  std::vector<ObjectId> processes;
  // In global mode, processes left out by their id whenever they play, also when they have no
  // process object yet (one that starts playing after the tap has started).
  std::vector<std::int32_t> excluded_pids;
  std::string name;
  bool is_private = false;
  int mute_behavior = 0;  // 0: unmuted, the tapped audio goes on playing
  std::string uuid;
};

struct AggregateTap {
  std::string uid;  // the tap description's UUID
  bool drift = false;
};

struct AggregateDescription {
  std::string name;
  std::string uid;
  bool is_private = false;
  bool tap_auto_start = false;
  std::vector<AggregateTap> taps;
};

enum class Property {
  tap_format,           // of a tap
  nominal_sample_rate,  // of a device
  device_is_alive,      // of a device: it may have stopped working (read_device_status tells)
};

// Called on the platform's I/O thread with the tap's audio, one buffer list per call.
using IoProc = std::function<void(capture::BufferList)>;

class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  // Sets `object` to the process object of `pid`, 0 when there is none.
  virtual Status translate_pid(std::int32_t pid, ObjectId& object) = 0;
  virtual Status create_process_tap(const TapDescription& description, ObjectId& tap) = 0;
  virtual Status create_aggregate_device(const AggregateDescription& description, ObjectId& device) = 0;
  virtual Status read_tap_format(ObjectId tap, capture::StreamFormat& format) = 0;
  // 0 while the device works; once the audio system has gone away under it (its server ended or
  // restarted), the status that ended it.
  virtual Status read_device_status(ObjectId device) = 0;
  // `listener` runs as a job on `loop` each time the property may have changed.
  virtual Status add_listener(ObjectId object, Property property, program::MainLoop& loop,
                              std::function<void()> listener) = 0;
  virtual Status create_io_proc(ObjectId device, IoProc proc, IoProcId& id) = 0;
  virtual Status start(ObjectId device, IoProcId id) = 0;
  virtual Status stop(ObjectId device, IoProcId id) = 0;
  virtual Status destroy_io_proc(ObjectId device, IoProcId id) = 0;
  virtual Status destroy_aggregate_device(ObjectId device) = 0;
  virtual Status destroy_process_tap(ObjectId tap) = 0;
};

}  // namespace quornvale_tap::platform
