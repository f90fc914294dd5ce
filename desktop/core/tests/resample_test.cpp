/*
 * Feeds blocks of interleaved float samples to a Resampler and checks the 16-bit samples that come
 * out at 16 kHz. A Resampler keeps its read position, the last frame's mean and its level sums
 * from one process() call to the next, so the tests build their own and the order of blocks
 * matters. take_level() gives the level since the call before it and clears the sums, so a call
 * just before a measurement discards what came earlier.
 */
#include "resample.hpp"
#include "tone.hpp"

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

// The step is rate / 16000 input frames per output. At 48 kHz it is 3: a 480-frame block is read
// at 0, 3, ... 477, the next place is 480, and counted from the carried last frame (479) that is
// 1.0. At 16 kHz an output also needs the frame after it, so the first 160 frames give 159 and
// later blocks, with the carried frame in front, give 160.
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
      // 44100 / 16000 = 2.75625 has no exact double, so that case has no position to compare for
      // equality.
      if (c.read_pos) {
        ASSERT_EQ(resampler.read_pos(), *c.read_pos) << "block " << b;
      }
    }
  }
}

struct Settled {
  std::string name;
  std::uint32_t channels;
  std::vector<float> frame;  // repeated for a tenth of a second at 48 kHz
  std::int16_t sample;       // every output once the filter has filled
  float level;
};

// Once the filter is full of one value, the output is that value converted: clamped to ±1,
// times 32767, truncated toward zero.
TEST(Resampler, SettledSamplesAndLevels) {
  const std::vector<Settled> cases = {
      {"0.5 truncates 16383.5", 1, {0.5f}, 16383, 1.0f},
      {"0.1", 1, {0.1f}, 3276, 0.4f},
      {"stereo mean", 2, {0.5f, -0.5f}, 0, 0.0f},
      {"beyond full scale", 1, {1.5f}, 32767, 1.0f},
      {"far below full scale", 1, {-7.0f}, -32767, 1.0f},
      {"16-bit minimum", 1, {-32768.0f / 32767.0f}, -32767, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resampler resampler(c.channels, 48000);
    std::vector<float> block;
    for (int i = 0; i < 480; ++i) block.insert(block.end(), c.frame.begin(), c.frame.end());
    // Nine blocks of 10 ms fill the filter, and the tenth is measured alone. The level is four
    // times the input's size and stops at 1: 0.1 gives 0.4, 0.5 already gives 1.
    for (int b = 0; b < 9; ++b) resampler.process(block);
    resampler.take_level();
    EXPECT_EQ(resampler.process(block), Samples(160, c.sample));
    EXPECT_NEAR(resampler.take_level(), c.level, 1e-6f);
    EXPECT_EQ(resampler.take_level(), 0.0f) << "the sums start again";
  }
}

TEST(Resampler, NotANumberIsSilenceAtFullLevel) {
  Resampler resampler(1, 16000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two samples at 16 kHz give one output, since the last one waits for its successor.
  EXPECT_EQ(resampler.process(std::vector<float>{nan, 0.0f}), Samples{0});
  EXPECT_EQ(resampler.take_level(), 1.0f);
}

// The odd 0.9 is half a frame and never read: the stream is that of the frames' means.
TEST(Resampler, TrailingHalfFrameIsIgnored) {
  Resampler stereo(2, 24000), mono(1, 24000);
  Samples from_stereo, from_mono;
  for (const auto& block : std::vector<std::vector<float>>{{0.2f, 0.4f, 0.6f, 0.8f, 0.9f}, {0.0f, 0.2f}}) {
    const auto part = stereo.process(block);
    from_stereo.insert(from_stereo.end(), part.begin(), part.end());
  }
  for (const auto& block : std::vector<std::vector<float>>{{0.3f, 0.7f}, {0.1f}}) {
    const auto part = mono.process(block);
    from_mono.insert(from_mono.end(), part.begin(), part.end());
  }
  // At 24 kHz the step is 1.5, so the means 0.3, 0.7 and 0.1 are read at 0 and 1.5, and the third
  // stays behind as the carried one.
  EXPECT_EQ(from_stereo.size(), 2u);
  EXPECT_EQ(from_stereo, from_mono);
  EXPECT_EQ(stereo.carried(), std::optional<float>(0.1f));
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

struct ToneCase {
  std::uint32_t rate;
  double tone_hz;
  double measured_hz;
  double at_most_db;
  double at_least_db = -1000.0;
};

// A stereo tone through the whole path to 16-bit samples: speech passes at its level, and a
// tone above 8 kHz leaves nothing where it would fold to.
TEST(Resampler, TonesAt16kHz) {
  const std::vector<ToneCase> cases = {
      {48000, 1000, 1000, 0.1, -0.1}, {48000, 6500, 6500, 1.0, -1.0}, {48000, 9000, 7000, -60},
      {44100, 1000, 1000, 0.1, -0.1}, {44100, 9000, 7000, -60},        {44100, 20000, 4000, -60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.tone_hz) + " Hz tone");
    Resampler resampler(2, c.rate);
    Samples out;
    const std::size_t block = c.rate / 100;
    for (std::size_t first = 0; first < c.rate; first += block) {
      const auto part = resampler.process(quornvale_dsp::testing::sine(c.tone_hz, c.rate, first, block, 2));
      out.insert(out.end(), part.begin(), part.end());
    }
    // At 16 kHz a tone of 9000 Hz folds to 16000 - 9000 = 7000 and one of 20000 Hz to 20000 -
    // 16000 = 4000, so the level is measured there. -60 dB is a thousandth of the reference,
    // 16383.5.
    const double db = quornvale_dsp::testing::settled_level_db(out, c.measured_hz, 0.5 * 32767);
    EXPECT_LE(db, c.at_most_db);
    EXPECT_GE(db, c.at_least_db);
  }
}

TEST(Resampler, RefusesSampleRateZero) { EXPECT_THROW(Resampler(1, 0), std::invalid_argument); }

}  // namespace
}  // namespace quornvale_core::resample
