/*
 * Wraps each concrete source in a heap-allocated AudioSource, so callers depend only on the base
 * type. Microphones open synchronously, while the call-audio source is a coroutine that waits for
 * its helper program to start.
 */
#include "capture/open.hpp"

#include "capture/mic.hpp"
#include "capture/sidecar.hpp"

namespace quornvale_core::capture {
namespace {

// Moves a source returned by value onto the heap, or passes its error through unchanged.
template <class Source>
Result<std::unique_ptr<AudioSource>> owned(Result<Source> opened) {
  if (!opened) return opened.take_error();
  return std::unique_ptr<AudioSource>(std::make_unique<Source>(std::move(opened).value()));
}

}  // namespace

Result<std::unique_ptr<AudioSource>> open_mic(const std::optional<std::string>& device, FrameSink frames, Meter meter,
                                              StatusSink status) {
  return owned(mic::MicSource::open(device, std::move(frames), std::move(meter), std::move(status)));
}

Result<std::unique_ptr<AudioSource>> open_mic(platform::audio::Host& host, const std::optional<std::string>& device,
                                              FrameSink frames, Meter meter, StatusSink status) {
  return owned(mic::MicSource::open(host, device, std::move(frames), std::move(meter), std::move(status)));
}

// Takes its arguments by value because the coroutine may be suspended after the caller's own
// variables are gone.
boost::asio::awaitable<Result<std::unique_ptr<AudioSource>>> open_remote(
    std::optional<std::vector<std::uint32_t>> pids, std::optional<std::filesystem::path> program, FrameSink frames,
    Meter meter, StatusSink status) {
  if (!program) co_return Error("The audio helper is missing from this build.");
  auto source = co_await sidecar::SidecarSource::spawn(std::move(*program), std::move(pids), std::move(frames),
                                                       std::move(meter), std::move(status));
  if (!source) co_return source.take_error();
  // Already heap-allocated by spawn, so only the pointer type changes and owned is not needed.
  co_return std::unique_ptr<AudioSource>(std::move(*source));
}

}  // namespace quornvale_core::capture
