/*
 * Starts the call-audio source from a helper program and returns it as an AudioSource, passing a
 * failed start's error on unchanged.
 */
#include "capture/open_remote.hpp"

#include "capture/sidecar.hpp"

namespace quornvale_core::capture {

Result<std::unique_ptr<AudioSource>> open_remote(const std::optional<std::vector<std::uint32_t>>& pids,
                                                 const std::optional<std::filesystem::path>& program,
                                                 FrameSink frames, Meter meter, StatusSink status) {
  // Checked first, since the path is dereferenced in the next step.
  if (!program) return Error("The audio helper is missing from this build.");
  auto source = sidecar::SidecarSource::spawn(*program, pids, std::move(frames), std::move(meter), std::move(status));
  if (!source) return source.take_error();
  return std::unique_ptr<AudioSource>(std::move(*source));
}

}  // namespace quornvale_core::capture
