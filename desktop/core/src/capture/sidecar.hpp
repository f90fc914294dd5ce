#pragma once

#include "capture/helper_line.hpp"
#include "capture/meter.hpp"
#include "capture/source.hpp"
#include "error.hpp"
#include "platform/child_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The system-audio source: the tap program runs as a child, its standard output carries 16 kHz
// samples and its standard error one JSON status line per line.
namespace quornvale_core::capture::sidecar {

namespace net = boost::asio;

inline constexpr const char* kLogTarget = "quornvale_core::capture::sidecar";

// How long a start waits for the tap program: first for any answer, then again after every
// "creating_tap", which leaves time for the system's permission prompt.
struct Waits {
  std::chrono::steady_clock::duration first = std::chrono::seconds(8);
  std::chrono::steady_clock::duration after_creating = std::chrono::seconds(120);
};

// A running tap program and the two threads that read it: "tap-stderr" (status lines) and
// "tap-stdout" (samples, one frame on channel remote per 640 bytes). Destroying it kills and
// reaps the child; the threads then end by themselves when the pipes close.
//
// Thread safety: one owner; the reader threads share nothing with it.
class SidecarSource final : public AudioSource {
 public:
  // Starts the tap program at `program` on `pids` (none: all system audio) and ends once it
  // reports that audio flows or the start has failed, which takes up to `waits.first` and again
  // up to `waits.after_creating` after each "creating_tap". The task waits without holding its
  // thread.
  static net::awaitable<Result<std::unique_ptr<SidecarSource>>> spawn(std::filesystem::path program,
                                                                      std::optional<std::vector<std::uint32_t>> pids,
                                                                      FrameSink frames, Meter meter,
                                                                      StatusSink status, Waits waits = {});

  std::string describe() const override { return label_; }

 private:
  SidecarSource(std::string label, platform::ChildProcess child)
      : label_(std::move(label)), child_(std::move(child)) {}

  std::string label_;
  platform::ChildProcess child_;
};

}  // namespace quornvale_core::capture::sidecar
