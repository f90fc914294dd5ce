#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The audio of a call for the speech-to-text benchmarks: the two sides take turns saying a
// phrase, with a second of pause between, as 16 kHz two-channel 16-bit audio.
namespace quornvale_devservice::bench {

using Mono = std::vector<std::int16_t>;
constexpr int kRate = 16000;

// A phrase spoken by espeak-ng, at 16 kHz; a tone when espeak-ng is missing.
inline Mono phrase(const std::string& words) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-stt-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto raw = (dir / "phrase.raw").string();
  const auto command =
      "espeak-ng -s 150 --stdout '" + words + "' | sox -t wav - -r 16000 -c 1 -b 16 -e signed-integer " + raw;
  Mono out;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
  }
  std::filesystem::remove_all(dir);
  if (out.empty()) {
    out.resize(2 * kRate);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.17));
  }
  return out;
}

// `seconds` of a call as interleaved little-endian bytes, left the rep, right the prospect.
inline std::string call_audio(double seconds) {
  const auto them = phrase("we keep losing leads because nobody follows up fast enough");
  const auto me = phrase("how many leads a month would you say slip through");
  const auto length = static_cast<std::size_t>(seconds * kRate);
  Mono left, right;
  while (left.size() < length) {
    for (const auto* speaker : {&them, &me}) {
      auto& talking = speaker == &them ? right : left;
      auto& quiet = speaker == &them ? left : right;
      talking.insert(talking.end(), speaker->begin(), speaker->end());
      quiet.resize(talking.size(), 0);
      left.resize(left.size() + kRate, 0);
      right.resize(left.size(), 0);
    }
  }
  left.resize(length);
  right.resize(length);
  std::string bytes;
  bytes.reserve(length * 4);
  for (std::size_t i = 0; i < length; ++i) {
    for (const auto s : {left[i], right[i]}) {
      bytes += static_cast<char>(static_cast<std::uint16_t>(s) & 0xFF);
      bytes += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
    }
  }
  return bytes;
}

}  // namespace quornvale_devservice::bench
