#include "resample.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quornvale_core::resample {
namespace {

using Samples = std::vector<std::int16_t>;

struct BlockSizes {
  std::string name;
  std::uint32_t channels;
  std::uint32_t rate;
  std::size_t frames;  // per block
  int blocks;
  std::size_t first_out;
  std::size_t later_out;
  std::optional<double> read_pos;  // after every block
};

TEST(Resampler, OutputPerBlockAndCarriedPosition) {
  const std::vector<BlockSizes> cases = {
      {"48 kHz mono", 1, 48000, 480, 50, 160, 160, 1.0},
      {"48 kHz stereo", 2, 48000, 480, 50, 160, 160, 1.0},
      {"44.1 kHz mono", 1, 44100, 441, 200, 160, 160, std::nullopt},
      {"16 kHz mono", 1, 16000, 160, 50, 159, 160, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resampler resampler(c.channels, c.rate);
    const std::vector<float> block(c.frames * c.channels, 0.25f);
    for (int b = 0; b < c.blocks; ++b) {
      const auto out = resampler.process(block);
      ASSERT_EQ(out.size(), b == 0 ? c.first_out : c.later_out) << "block " << b;
      if (c.read_pos) {
        ASSERT_EQ(resampler.read_pos(), *c.read_pos) << "block " << b;
      }
    }
  }
}

struct Values {
  std::string name;
  std::uint32_t channels;
  std::uint32_t rate;
  std::vector<std::vector<float>> blocks;
  Samples out;  // all blocks together
  float level;  // of everything the blocks gave
};

TEST(Resampler, SamplesAndLevels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Values> cases = {
      {"constant 0.5 truncates 16383.5", 1, 16000, {{0.5f, 0.5f, 0.5f}}, {16383, 16383}, 1.0f},
      {"constant 0.1", 1, 16000, {{0.1f, 0.1f, 0.1f}}, {3276, 3276}, 0.4f},
      {"stereo mean", 2, 16000, {{0.5f, -0.5f, 0.5f, -0.5f}}, {0}, 0.0f},
      // The odd 0.9 is half a frame and never read; the carried 0.7 opens the next block.
      {"trailing half frame", 2, 16000, {{0.2f, 0.4f, 0.6f, 0.8f, 0.9f}, {0.0f, 0.0f}}, {9830, 22936}, 1.0f},
      {"clamps beyond full scale", 1, 16000, {{-32768.0f / 32767.0f, 1.5f, -7.0f, 0.0f}}, {-32767, 32767, -32767}, 1.0f},
      {"not a number is silence at full level", 1, 16000, {{nan, 0.0f}}, {0}, 1.0f},
      // 24 kHz steps 1.5 frames: 0.75 falls between 0.5 and 1, and the position carries.
      {"interpolates across blocks", 1, 24000, {{0.0f, 0.5f, 1.0f, 0.5f}, {0.0f}}, {0, 24575, 16383}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resampler resampler(c.channels, c.rate);
    Samples out;
    for (const auto& block : c.blocks) {
      const auto part = resampler.process(block);
      out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(out, c.out);
    EXPECT_NEAR(resampler.take_level(), c.level, 1e-6f);
    EXPECT_EQ(resampler.take_level(), 0.0f) << "the sums start again";
  }
}

TEST(Resampler, BlockWithoutAWholeFrameChangesNothing) {
  Resampler touched(2, 48000), untouched(2, 48000);
  const std::vector<float> block(2 * 100, 0.3f);
  touched.process(block);
  untouched.process(block);

  EXPECT_TRUE(touched.process({}).empty());
  const std::vector<float> half{0.9f};
  EXPECT_TRUE(touched.process(half).empty());

  EXPECT_EQ(touched.read_pos(), untouched.read_pos());
  EXPECT_EQ(touched.carried(), untouched.carried());
  EXPECT_EQ(touched.take_level(), untouched.take_level());
}

TEST(Resampler, RefusesSampleRateZero) { EXPECT_THROW(Resampler(1, 0), std::invalid_argument); }

}  // namespace
}  // namespace quornvale_core::resample
