#include "platform/pulse/lane_mixer.hpp"

#include <gtest/gtest.h>

namespace quornvale_tap::platform::pulse {
namespace {

std::vector<float> as_vector(std::span<const float> samples) { return {samples.begin(), samples.end()}; }

TEST(LaneMixer, SingleLanePassesStraightThroughWholeFrames) {
  LaneMixer mixer(2, 2);
  mixer.add(7);
  const std::vector<float> samples{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  EXPECT_EQ(as_vector(mixer.push(7, samples)), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_TRUE(mixer.push(8, samples).empty()) << "a lane never added is ignored";
}

TEST(LaneMixer, LanesAreSummedFrameByFrameAsFarAsEveryLaneHasDelivered) {
  LaneMixer mixer(1, 3);
  mixer.add(1);
  mixer.add(2);
  EXPECT_TRUE(mixer.push(1, std::vector<float>{1, 2}).empty());
  EXPECT_EQ(as_vector(mixer.push(2, std::vector<float>{10, 20})), (std::vector<float>{11, 22}));
  // One lane's burst waits for the other, as long as it leads by no more than the hold.
  EXPECT_TRUE(mixer.push(1, std::vector<float>{3, 4}).empty());
  EXPECT_TRUE(mixer.push(1, std::vector<float>{5}).empty());
  EXPECT_EQ(as_vector(mixer.push(2, std::vector<float>{30, 40, 50, 60})), (std::vector<float>{33, 44, 55}));
  EXPECT_EQ(as_vector(mixer.push(1, std::vector<float>{6, 7})), (std::vector<float>{66}));
}

TEST(LaneMixer, SilentLaneHoldsTheOthersBackByTheHoldOnly) {
  LaneMixer mixer(1, 2);
  mixer.add(1);
  mixer.add(2);  // never delivers
  EXPECT_EQ(as_vector(mixer.push(1, std::vector<float>{1, 2, 3})), (std::vector<float>{1}));
  EXPECT_EQ(as_vector(mixer.push(1, std::vector<float>{4, 5})), (std::vector<float>{2, 3}));
  // Once it is gone, what was held back flows at once.
  mixer.remove(2);
  EXPECT_EQ(as_vector(mixer.push(1, std::vector<float>{6})), (std::vector<float>{4, 5, 6}));
}

}  // namespace
}  // namespace quornvale_tap::platform::pulse
