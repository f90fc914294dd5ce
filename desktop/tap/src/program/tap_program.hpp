#pragma once

#include "capture/capture_path.hpp"
#include "platform/audio_hardware.hpp"
#include "program/arguments.hpp"
#include "program/fd_output.hpp"
#include "program/main_loop.hpp"
#include "program/standard_descriptors.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quornvale_tap::program {

// The tap program: reads its arguments, creates the tap, the aggregate device and the I/O
// procedure in a fixed order while reporting on standard error, then serves its main loop
// (format changes, the device's end, the parent watch, SIGTERM) for the rest of the process's life. Every way out
// ends the process with its exit status.
//
// Thread safety: run() and everything it calls stay on the main thread, except the I/O
// procedure, which the platform calls on its own thread.
class TapProgram {
 public:
  TapProgram(platform::AudioHardware& hardware, StandardDescriptors standard);

  [[noreturn]] void run(std::span<const std::string_view> args);

 private:
  [[noreturn]] void fail(const std::string& message, int exit_status);
  std::optional<platform::ObjectId> process_object(std::int32_t pid);
  platform::TapDescription describe_tap();
  nlohmann::ordered_json format_line(const capture::StreamFormat& format) const;
  void refresh_format();
  // A device that stopped working (its audio server went away) ends the program like any other
  // failure of the audio system.
  void check_device();
  void watch_parent();
  [[noreturn]] void tear_down();

  platform::AudioHardware& hardware_;
  MainLoop loop_;
  FdSink stdout_sink_;
  Options options_;
  platform::ObjectId tap_id_ = 0;
  std::string aggregate_uid_;
  platform::ObjectId aggregate_id_ = 0;
  capture::StreamFormat tap_format_;
  std::optional<capture::CapturePath> capture_;
  pid_t parent_pid_ = 0;
  platform::IoProcId proc_id_ = 0;
};

// The program's entry: runs the tap program on `hardware` with the command line and the
// standard descriptors as `open_standard_descriptors` found them.
[[noreturn]] void run_tap_program(platform::AudioHardware& hardware, StandardDescriptors standard, int argc,
                                  char** argv);

}  // namespace quornvale_tap::program
