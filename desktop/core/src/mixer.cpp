/*
 * Interleaves two queues of 16-bit samples into fixed-size little-endian chunks: `push` fills the
 * queue its frame's channel selects, and `next_chunk` drains both at the same pace once `started_`
 * is set.
 */
#include "mixer.hpp"

namespace quornvale_core::mixer {
namespace {

std::int16_t take(std::deque<std::int16_t>& queue) {
  if (queue.empty()) return 0;
  const auto sample = queue.front();
  queue.pop_front();
  return sample;
}

void put_le(std::uint8_t*& out, std::int16_t sample) {
  const auto bits = static_cast<std::uint16_t>(sample);
  *out++ = static_cast<std::uint8_t>(bits & 0xFF);
  *out++ = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace

void StereoMixer::push(types::Frame frame) {
  auto& queue = queues_[static_cast<std::size_t>(frame.channel)];
  queue.insert(queue.end(), frame.samples.begin(), frame.samples.end());
  // The newest samples survive: a queue of 4200 loses its oldest 3240 and keeps 960.
  if (queue.size() > max_queued) queue.erase(queue.begin(), queue.end() - cut_to);
  // One filled queue is enough, so a silent source cannot hold back the other.
  if (!started_ && (queues_[0].size() >= start_at || queues_[1].size() >= start_at)) started_ = true;
}

std::optional<std::vector<std::uint8_t>> StereoMixer::next_chunk() {
  if (!started_) return std::nullopt;
  std::vector<std::uint8_t> chunk(chunk_bytes);
  auto* out = chunk.data();
  for (std::size_t i = 0; i < chunk_frames; ++i) {
    put_le(out, take(queues_[0]));
    put_le(out, take(queues_[1]));
  }
  return chunk;
}

}  // namespace quornvale_core::mixer
