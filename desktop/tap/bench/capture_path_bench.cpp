// The tap program's capture path (down-mix, resampler, 16-bit write) beside soxr and
// libsamplerate: alias rejection, pass band, delay and speed (see resampler_figures.hpp for what
// each figure means).
#include "capture/capture_path.hpp"
#include "resampler_figures.hpp"

#include <cstring>
#include <memory>

namespace {

using namespace quornvale_tap::capture;
namespace bench = quornvale_dsp::bench;

// Keeps what the last call wrote.
class LastWrite final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override {
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  }
  std::vector<std::int16_t> samples;
};

// The path with the interleaved float format of the platform backend.
struct Tap {
  Tap(double rate, unsigned channels)
      : path({rate, format_linear_pcm, flag_is_float | flag_is_packed, channels * 4, 1, channels * 4, channels, 32, 0},
             sink),
        channels(channels) {}
  LastWrite sink;
  CapturePath path;
  unsigned channels;
};

const bool registered = [] {
  bench::register_resampler("capture_path", [](double rate, unsigned channels) -> bench::Convert {
    auto tap = std::make_shared<Tap>(rate, channels);
    return [tap](std::span<const float> block) {
      const AudioBuffer buffer{tap->channels, static_cast<std::uint32_t>(block.size_bytes()), block.data()};
      tap->sink.samples.clear();
      tap->path.process(BufferList(&buffer, 1));
      return bench::as_floats(tap->sink.samples);
    };
  });
  bench::register_resampler("soxr_hq", bench::soxr_hq());
  bench::register_resampler("src_sinc_fastest", bench::src_sinc_fastest());
  return true;
}();

}  // namespace
