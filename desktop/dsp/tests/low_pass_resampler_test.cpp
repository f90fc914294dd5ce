#include "low_pass_resampler.hpp"
#include "tone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quornvale_dsp {
namespace {

using testing::folded;
using testing::settled_level_db;
using testing::sine;

// Feeds `seconds` of a sine in blocks of 10 ms; returns every output.
std::vector<float> resample_tone(double rate, double hz, double seconds) {
  LowPassResampler resampler(rate);
  const auto block = static_cast<std::size_t>(rate / 100);
  std::vector<float> out;
  for (std::size_t first = 0; first < static_cast<std::size_t>(rate * seconds); first += block) {
    resampler.process(sine(hz, rate, first, block), [&](float y) { out.push_back(y); });
  }
  return out;
}

double level_db(double rate, double tone_hz, double measured_hz) {
  return settled_level_db(resample_tone(rate, tone_hz, 1.0), measured_hz, 0.5);
}

struct RateCase {
  double rate;
  std::vector<double> stopped;  // tones that must not fold into the speech band
};

TEST(LowPassResampler, PassesSpeechAndStopsWhatWouldFoldIntoIt) {
  const std::vector<RateCase> cases = {
      {48000, {9000, 12000, 20000}}, {44100, {9000, 12000, 20000}}, {96000, {9000, 12000, 20000, 40000}},
      {32000, {9000, 12000}},        {22050, {9000}},               {16000, {}},
      {8000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    EXPECT_NEAR(level_db(c.rate, 1000, 1000), 0.0, 0.05);
    if (c.rate >= 16000) {
      EXPECT_NEAR(level_db(c.rate, 6500, 6500), 0.0, 1.0);
    }
    for (const double hz : c.stopped) {
      EXPECT_LT(level_db(c.rate, hz, folded(hz)), -60.0) << hz << " Hz";
    }
  }
}

// One stream in one block and in blocks of every size (an empty one included) gives the same
// samples: the history and the position carry over. (An output that falls on a whole sample may
// be summed from the row for the end of the sample before, in another order.)
TEST(LowPassResampler, BlockEdgesLeaveNoSeam) {
  for (const double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    const auto stream = sine(1234.5, rate, 0, 4000);
    LowPassResampler whole(rate);
    std::vector<float> expected;
    whole.process(stream, [&](float y) { expected.push_back(y); });

    LowPassResampler cut(rate);
    std::vector<float> got;
    const std::vector<std::size_t> sizes{1, 7, 480, 0, 13, 441, 2, 999};
    for (std::size_t at = 0, k = 0; at < stream.size(); ++k) {
      const std::size_t n = std::min(sizes[k % sizes.size()], stream.size() - at);
      cut.process(std::span(stream).subspan(at, n), [&](float y) { got.push_back(y); });
      at += n;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], expected[k], 1e-6f) << k;
    EXPECT_NEAR(cut.position(), whole.position(), 1e-9);
    EXPECT_EQ(cut.carried(), whole.carried());
  }
}

// A ramp from silence comes out as the same ramp, late by the filter's delay: the first output
// falls at the stream's first sample, each next one three samples on at 48 kHz.
TEST(LowPassResampler, OutputsFallOnTheirPositionsLateByTheDelay) {
  LowPassResampler resampler(48000);
  const double delay = resampler.delay_seconds() * 48000;
  ASSERT_EQ(delay, std::round(delay));
  std::vector<float> ramp(4800);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8000.0f;
  std::vector<float> out;
  resampler.process(ramp, [&](float y) { out.push_back(y); });
  ASSERT_EQ(out.size(), 1600u);
  for (std::size_t k = static_cast<std::size_t>(delay); k < out.size(); ++k) {
    ASSERT_NEAR(out[k], (3.0 * static_cast<double>(k) - delay) / 8000.0, 1e-5) << k;
  }
}

// A sample that is not a number spoils only the outputs whose filter reaches it.
TEST(LowPassResampler, NotANumberPassesWithTheFilter) {
  for (const double rate : {48000.0, 44100.0, 16000.0}) {
    SCOPED_TRACE(rate);
    auto clean = sine(440, rate, 0, 4800);
    auto spoiled = clean;
    spoiled[1000] = std::numeric_limits<float>::quiet_NaN();
    LowPassResampler a(rate), b(rate);
    std::vector<float> from_clean, from_spoiled;
    for (std::size_t at = 0; at < clean.size(); at += 480) {
      a.process(std::span(clean).subspan(at, 480), [&](float y) { from_clean.push_back(y); });
      b.process(std::span(spoiled).subspan(at, 480), [&](float y) { from_spoiled.push_back(y); });
    }
    ASSERT_EQ(from_clean.size(), from_spoiled.size());
    std::size_t spoilt = 0;
    for (std::size_t k = 0; k < from_clean.size(); ++k) {
      if (std::isnan(from_spoiled[k])) {
        ++spoilt;
      } else {
        ASSERT_EQ(from_spoiled[k], from_clean[k]) << k;
      }
    }
    const double reach = 2 * a.delay_seconds() * rate + 8;  // the filter's length, in input samples
    EXPECT_GT(spoilt, 0u);
    EXPECT_LE(static_cast<double>(spoilt), reach / a.ratio() + 1);
  }
}

}  // namespace
}  // namespace quornvale_dsp
