#pragma once

#include <cstdint>
#include <span>

namespace quornvale_tap::capture {

// The tap's stream format as the platform reports it (the layout of an audio stream
// description: a 64-bit rate followed by eight 32-bit words).
struct StreamFormat {
  double sample_rate = 0.0;
  std::uint32_t format_id = 0;
  std::uint32_t format_flags = 0;
  std::uint32_t bytes_per_packet = 0;
  std::uint32_t frames_per_packet = 0;
  std::uint32_t bytes_per_frame = 0;
  std::uint32_t channels_per_frame = 0;
  std::uint32_t bits_per_channel = 0;
  std::uint32_t reserved = 0;
};

inline constexpr std::uint32_t format_linear_pcm = 0x6C70636D;  // 'lpcm'
inline constexpr std::uint32_t flag_is_float = 0x1;
inline constexpr std::uint32_t flag_is_packed = 0x8;
inline constexpr std::uint32_t flag_is_non_interleaved = 0x20;

// One buffer of a buffer list. `data` is null for a buffer that carries nothing; `byte_size`
// bounds every read of it.
struct AudioBuffer {
  std::uint32_t channels = 0;
  std::uint32_t byte_size = 0;
  const void* data = nullptr;
};

using BufferList = std::span<const AudioBuffer>;

}  // namespace quornvale_tap::capture
