#include "capture/open.hpp"

#include "capture/mic.hpp"

namespace quornvale_core::capture {
namespace {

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

}  // namespace quornvale_core::capture
