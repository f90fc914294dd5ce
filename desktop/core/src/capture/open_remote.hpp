#pragma once

#include "capture/meter.hpp"
#include "capture/source.hpp"
#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quornvale_core::capture {

// Opens the call-audio source: the tap program at `program` on the processes `pids`, or on all
// system audio when there are none. Blocks until the program reports that audio flows or the
// start fails; without a program nothing is started.
Result<std::unique_ptr<AudioSource>> open_remote(const std::optional<std::vector<std::uint32_t>>& pids,
                                                 const std::optional<std::filesystem::path>& program,
                                                 FrameSink frames, Meter meter, StatusSink status);

}  // namespace quornvale_core::capture
