/*
 * Checks how the mixer joins two mono queues into stereo chunks. `push` adds a frame to the queue
 * of its channel, and `next_chunk` takes 320 samples from each, giving 1280 bytes with the
 * microphone on the left and the remote side on the right. Nothing comes out until a queue has
 * reached 960 samples; after that each call gives a chunk, filled up with silence.
 */
#include "mixer.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quornvale_core::mixer {
namespace {

using types::Channel;

// Counts up from `first`, so a sample's value tells its place in the queue.
types::Frame ramp(Channel channel, std::size_t n, std::int16_t first = 1) {
  std::vector<std::int16_t> samples(n);
  std::iota(samples.begin(), samples.end(), first);
  return {std::move(samples), channel};
}

std::pair<std::int16_t, std::int16_t> frame_at(const std::vector<std::uint8_t>& chunk, std::size_t i) {
  const auto sample = [&](std::size_t at) {
    // The bytes are joined as an int and then narrowed, which brings the sign back: 0x0C and 0xFE
    // give 65036, which becomes -500.
    return static_cast<std::int16_t>(chunk[at] | (chunk[at + 1] << 8));
  };
  return {sample(i * 4), sample(i * 4 + 2)};
}

TEST(StereoMixer, OverfullQueueKeepsItsNewest960) {
  StereoMixer mixer;
  mixer.push(ramp(Channel::mic, 5000));
  auto chunk = mixer.next_chunk();
  ASSERT_TRUE(chunk);
  ASSERT_EQ(chunk->size(), 1280u);
  for (std::size_t i = 0; i < 320; ++i) {
    // 5000 is over the limit, so the samples 4041 to 5000 remain and the oldest of them comes out
    // first.
    EXPECT_EQ(frame_at(*chunk, i), std::make_pair(static_cast<std::int16_t>(4041 + i), std::int16_t{0}));
  }
}

TEST(StereoMixer, StartsAt960QueuedSamples) {
  StereoMixer short_of_it;
  short_of_it.push(ramp(Channel::remote, 959));
  EXPECT_FALSE(short_of_it.next_chunk());

  StereoMixer enough;
  // One channel is enough to start; the other queue is still empty.
  enough.push(ramp(Channel::remote, 960));
  EXPECT_TRUE(enough.next_chunk());
}

TEST(StereoMixer, InterleavesLittleEndianAndFillsSilence) {
  StereoMixer mixer;
  mixer.push(ramp(Channel::mic, 1000, -500));
  mixer.push({{0x1234, -2}, Channel::remote});
  auto chunk = mixer.next_chunk();
  ASSERT_TRUE(chunk);
  EXPECT_EQ((*chunk)[0], 0x0C);  // -500 = 0xFE0C
  EXPECT_EQ((*chunk)[1], 0xFE);
  EXPECT_EQ((*chunk)[2], 0x34);
  EXPECT_EQ((*chunk)[3], 0x12);
  EXPECT_EQ(frame_at(*chunk, 1), std::make_pair(std::int16_t{-499}, std::int16_t{-2}));
  EXPECT_EQ(frame_at(*chunk, 2).second, 0);

  // Once started it yields a chunk every time, silence when both queues are empty.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mixer.next_chunk());
  auto silence = mixer.next_chunk();
  ASSERT_TRUE(silence);
  EXPECT_EQ(*silence, std::vector<std::uint8_t>(1280, 0));
}

TEST(StereoMixer, OverflowOfOneChannelLeavesTheOtherAlone) {
  StereoMixer mixer;
  mixer.push(ramp(Channel::remote, 100, 7));
  // 13 blocks of 320 fill the queue to exactly 4,160; the 14th takes it over and the queue is
  // cut back to its newest 960 samples: the last three blocks, each counting 1 to 320.
  for (int i = 0; i < 14; ++i) mixer.push(ramp(Channel::mic, 320, i == 11 ? 1001 : 1));
  auto chunk = mixer.next_chunk();
  ASSERT_TRUE(chunk);
  // The 7 shows that the remote queue still starts at its first sample.
  EXPECT_EQ(frame_at(*chunk, 0), std::make_pair(std::int16_t{1001}, std::int16_t{7}));
  EXPECT_EQ(frame_at(*chunk, 1), std::make_pair(std::int16_t{1002}, std::int16_t{8}));
}

}  // namespace
}  // namespace quornvale_core::mixer
