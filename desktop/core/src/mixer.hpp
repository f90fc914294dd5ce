#pragma once

#include "types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace quornvale_core::mixer {

// Joins the two 16 kHz mono sources into 20 ms stereo chunks (left microphone, right call
// audio). Each queue is bounded so that a source running ahead of the clock never delays its
// channel by more than 260 ms.
//
// Thread safety: none; the supervisor task owns it.
class StereoMixer {
 public:
  static constexpr std::size_t max_queued = 4160;  // 260 ms
  static constexpr std::size_t cut_to = 960;       // 60 ms
  static constexpr std::size_t start_at = 960;
  static constexpr std::size_t chunk_frames = 320;  // 20 ms
  static constexpr std::size_t chunk_bytes = chunk_frames * 4;

  void push(types::Frame frame);

  // No chunk until the mixer has started; afterwards one every call, 0 for a missing sample.
  std::optional<std::vector<std::uint8_t>> next_chunk();

 private:
  std::array<std::deque<std::int16_t>, 2> queues_;
  bool started_ = false;
};

}  // namespace quornvale_core::mixer
