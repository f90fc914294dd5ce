// The microphone's resampler beside soxr and libsamplerate: alias rejection, pass band, delay
// and speed (see resampler_figures.hpp for what each figure means).
#include "resample.hpp"
#include "resampler_figures.hpp"

#include <memory>

namespace {

using quornvale_core::resample::Resampler;
namespace bench = quornvale_dsp::bench;

const bool registered = [] {
  bench::register_resampler("resampler", [](double rate, unsigned channels) -> bench::Convert {
    auto resampler = std::make_shared<Resampler>(channels, static_cast<std::uint32_t>(rate));
    return [resampler](std::span<const float> block) { return bench::as_floats(resampler->process(block)); };
  });
  bench::register_resampler("soxr_hq", bench::soxr_hq());
  bench::register_resampler("src_sinc_fastest", bench::src_sinc_fastest());
  return true;
}();

}  // namespace
