#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace quornvale_tap::platform::pulse {

// Mixes several lanes of interleaved float audio (one lane per recorded stream) into one, by
// sample count: each lane's samples follow what that lane delivered before. With more than one
// lane the mix goes as far as every lane has delivered, and no further while the lane furthest
// ahead leads by at most `hold_frames`: lanes arrive in bursts of their own (each on its own
// connection), and one that lags keeps its place. A lane that delivers nothing (a paused stream)
// holds the rest back by `hold_frames` only. With a single lane, its audio passes straight
// through.
//
// Thread safety: none; the I/O thread owns it.
class LaneMixer {
 public:
  LaneMixer(std::size_t channels, std::size_t hold_frames);

  void add(std::uint32_t lane);
  // Forgets the lane and whatever of it was not mixed yet.
  void remove(std::uint32_t lane);

  // Takes a lane's samples (whole frames; a partial last frame is dropped) and returns the mixed
  // frames now ready, possibly none. The result stays valid until the next call.
  std::span<const float> push(std::uint32_t lane, std::span<const float> samples);

 private:
  std::size_t channels_;
  std::size_t hold_frames_;
  std::map<std::uint32_t, std::vector<float>> pending_;
  std::vector<float> mixed_;
};

}  // namespace quornvale_tap::platform::pulse
