/*
 * Queues each lane's samples until push() finds enough to mix, then sums the fronts of the queues
 * and removes what was used.
 */
#include "platform/pulse/lane_mixer.hpp"

#include <algorithm>

namespace quornvale_tap::platform::pulse {

LaneMixer::LaneMixer(std::size_t channels, std::size_t hold_frames)
    : channels_(channels), hold_frames_(hold_frames) {}

void LaneMixer::add(std::uint32_t lane) { pending_.try_emplace(lane); }

void LaneMixer::remove(std::uint32_t lane) { pending_.erase(lane); }

std::span<const float> LaneMixer::push(std::uint32_t lane, std::span<const float> samples) {
  const auto found = pending_.find(lane);
  if (found == pending_.end()) return {};
  samples = samples.first(samples.size() / channels_ * channels_);
  // Hands back the caller's own memory without a copy. The queue must be empty, or samples held
  // back while there were other lanes would be overtaken.
  if (pending_.size() == 1 && found->second.empty()) return samples;

  found->second.insert(found->second.end(), samples.begin(), samples.end());
  std::size_t lead = 0;
  std::size_t least = found->second.size();
  for (const auto& [id, queued] : pending_) {
    lead = std::max(lead, queued.size());
    least = std::min(least, queued.size());
  }
  const std::size_t hold = pending_.size() == 1 ? 0 : hold_frames_ * channels_;
  // With a hold of 4800 samples, queues of 6000 and 500 give max(500, 6000 - 4800) = 1200: the
  // short lane adds its 500 and is silent for the other 700.
  const std::size_t ready = std::max(least, lead > hold ? lead - hold : 0);
  if (ready == 0) return {};

  mixed_.assign(ready, 0.0f);
  for (auto& [id, queued] : pending_) {
    const std::size_t taken = std::min(ready, queued.size());
    for (std::size_t i = 0; i < taken; ++i) mixed_[i] += queued[i];
    queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  return mixed_;
}

}  // namespace quornvale_tap::platform::pulse
