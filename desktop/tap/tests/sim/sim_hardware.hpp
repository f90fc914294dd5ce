#pragma once

#include "platform/audio_hardware.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quornvale_tap::sim {

// One step that the simulated I/O thread takes after start().
struct Action {
  enum class Kind { io, change, repeat } kind = Kind::io;
  std::uint32_t channels = 1;                                  // of each buffer
  std::vector<std::optional<std::vector<std::uint8_t>>> buffers;  // none: a buffer without data
  capture::StreamFormat format;                                // change
};

// A scripted stand-in for the audio system, for tests of the tap program without a server.
// The script (a text file, one directive a line, '#' starts a comment):
//   process PID                 PID has a process object (its id is PID)
//   status CALL N               CALL returns N (create_process_tap, create_aggregate_device,
//                               read_tap_format, create_io_proc, start)
//   format RATE CH FLAGS BPF BITS   the tap's format (default 48000 2 9 8 32)
// and what the I/O thread does after start(), in order:
//   io float|int16 CH V...      one call with one interleaved buffer of CH channels
//   io planar V... | V... | -   one call with one buffer per channel ("-": a buffer without data)
//   change RATE CH FLAGS BPF BITS   the format changes; waits until the main loop has run the
//                               listeners
//   repeat float|int16 CH V...  one call every 10 ms until stop()
// A value V may be written V*N for N copies. Every call is appended to the log file, one line
// each, for the tests to read.
//
// Thread safety: the I/O thread and the main thread share only the format (under a mutex) and
// the log (one write per line).
class SimHardware final : public platform::AudioHardware {
 public:
  SimHardware(const std::string& script_path, const std::string& log_path);
  ~SimHardware() override;

  platform::Status translate_pid(std::int32_t pid, platform::ObjectId& object) override;
  platform::Status create_process_tap(const platform::TapDescription& description, platform::ObjectId& tap) override;
  platform::Status create_aggregate_device(const platform::AggregateDescription& description,
                                           platform::ObjectId& device) override;
  platform::Status read_tap_format(platform::ObjectId tap, capture::StreamFormat& format) override;
  platform::Status read_device_status(platform::ObjectId device) override;
  platform::Status add_listener(platform::ObjectId object, platform::Property property, program::MainLoop& loop,
                                std::function<void()> listener) override;
  platform::Status create_io_proc(platform::ObjectId device, platform::IoProc proc, platform::IoProcId& id) override;
  platform::Status start(platform::ObjectId device, platform::IoProcId id) override;
  platform::Status stop(platform::ObjectId device, platform::IoProcId id) override;
  platform::Status destroy_io_proc(platform::ObjectId device, platform::IoProcId id) override;
  platform::Status destroy_aggregate_device(platform::ObjectId device) override;
  platform::Status destroy_process_tap(platform::ObjectId tap) override;

 private:
  void load(const std::string& script_path);
  void log(const std::string& line);
  platform::Status scripted_status(const std::string& call) const;
  void run_actions();
  void announce_change();

  int log_fd_ = -1;
  std::vector<std::int32_t> processes_;
  std::map<std::string, platform::Status> statuses_;
  std::vector<Action> actions_;

  std::mutex format_mutex_;
  capture::StreamFormat format_;

  program::MainLoop* loop_ = nullptr;
  std::vector<std::function<void()>> listeners_;
  platform::IoProc io_proc_;
  std::thread io_thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace quornvale_tap::sim
