/*
 * Averages the channels of each frame into one mono sample. The format flags choose between planar
 * audio, one buffer per channel, and interleaved audio, of which the first buffer alone is read.
 * Both ways fill the caller's vector, so its storage is reused from block to block.
 */
#include "capture/downmix.hpp"

#include "divider.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace quornvale_tap::capture {
namespace {

// Buffers carry no alignment promise, so samples are copied out rather than cast in place.
template <typename Sample>
Sample sample_at(const void* data, std::size_t index) {
  Sample value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(data) + index * sizeof(Sample), sizeof(Sample));
  return value;
}

// One buffer per channel, always read as 32-bit floats; the sum is divided by the number of
// buffers, those without data included.
void downmix_planar(BufferList buffers, std::vector<float>& mono) {
  if (buffers.empty() || buffers.front().data == nullptr) return;
  const std::size_t n = buffers.front().byte_size / sizeof(float);
  mono.assign(n, 0.0f);
  for (const AudioBuffer& buffer : buffers) {
    if (buffer.data == nullptr) continue;
    // The first buffer sets the block's length: a shorter one adds only what it holds, silence
    // after that, and a longer one is cut.
    const std::size_t held = std::min<std::size_t>(n, buffer.byte_size / sizeof(float));
    for (std::size_t i = 0; i < held; ++i) mono[i] += sample_at<float>(buffer.data, i);
  }
  const quornvale_dsp::Divider mean(buffers.size());
  for (float& value : mono) value = mean(value);
}

template <typename Sample>
void downmix_interleaved(const AudioBuffer& buffer, std::size_t frames, std::size_t channels,
                         std::vector<float>& mono) {
  // The smaller frame count wins: 4096 bytes of stereo floats hold 4096 / 8 = 512 frames, even if
  // a bytes_per_frame of 4 claims 1024.
  frames = std::min(frames, buffer.byte_size / (channels * sizeof(Sample)));
  mono.resize(frames);
  const quornvale_dsp::Divider mean(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      const Sample sample = sample_at<Sample>(buffer.data, i * channels + c);
      if constexpr (std::is_same_v<Sample, float>) {
        sum += sample;
      } else {
        // Full scale is 32767, as in the resampler's output, so -32768 comes out slightly below
        // -1.
        sum += static_cast<float>(sample) / 32767.0f;
      }
    }
    mono[i] = mean(sum);
  }
}

}  // namespace

void downmix(const StreamFormat& format, BufferList buffers, std::vector<float>& mono) {
  // Cleared first, so that each early return leaves an empty block.
  mono.clear();
  if ((format.format_flags & flag_is_non_interleaved) != 0) {
    downmix_planar(buffers, mono);
    return;
  }
  if (buffers.empty() || buffers.front().data == nullptr || format.bytes_per_frame == 0) return;
  const AudioBuffer& buffer = buffers.front();
  // A count of 0 is read as mono, which keeps the divisions by the channel count defined.
  const std::size_t channels = buffer.channels == 0 ? 1 : buffer.channels;
  const std::size_t frames = buffer.byte_size / format.bytes_per_frame;
  if ((format.format_flags & flag_is_float) != 0) {
    downmix_interleaved<float>(buffer, frames, channels, mono);
  } else {
    downmix_interleaved<std::int16_t>(buffer, frames, channels, mono);
  }
}

}  // namespace quornvale_tap::capture
