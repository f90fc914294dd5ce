#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Two-channel test audio at 16 kHz: tone bursts standing in for speech, silence between them.
namespace quornvale_devservice::testing {

constexpr int kRate = 16000;
constexpr std::size_t kChunkFrames = 320;  // 20 ms, as the desktop program sends it

using Mono = std::vector<std::int16_t>;

inline Mono silence(double seconds) { return Mono(static_cast<std::size_t>(seconds * kRate), 0); }

inline Mono tone(double seconds, double hz = 440, double amplitude = 8000) {
  Mono out(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
  }
  return out;
}

inline Mono then(Mono a, const Mono& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Little-endian interleaved bytes, left `me`, right `them`; the shorter side is padded with 0.
inline std::string stereo(const Mono& me, const Mono& them) {
  const auto frames = std::max(me.size(), them.size());
  std::string bytes;
  bytes.reserve(frames * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto* side : {&me, &them}) {
      const auto s = static_cast<std::uint16_t>(i < side->size() ? (*side)[i] : 0);
      bytes += static_cast<char>(s & 0xFF);
      bytes += static_cast<char>(s >> 8);
    }
  }
  return bytes;
}

// The bytes in chunks of 20 ms.
inline std::vector<std::string> chunks(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < bytes.size(); i += kChunkFrames * 4) out.push_back(bytes.substr(i, kChunkFrames * 4));
  return out;
}

}  // namespace quornvale_devservice::testing
