#include "capture/capture_path.hpp"
#include "capture/downmix.hpp"
#include "capture/resampler.hpp"
#include "named_case.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace quornvale_tap::capture {
namespace {
using quornvale_tap::testing::name_of;
using quornvale_tap::testing::PrintTo;

// Keeps every write as its own list of samples.
class RecordingSink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    writes.push_back(std::move(samples));
    if (during_write) during_write();
  }
  std::vector<std::vector<std::int16_t>> writes;
  std::function<void()> during_write;
};

struct EmitCase {
  const char* name;
  double ratio;
  std::vector<std::vector<float>> blocks;
  std::vector<std::vector<std::int16_t>> writes;
  double position;
  bool have_carry;
  float carry;
};

class Emit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(Emit, WritesEachBlockOnceAndKeepsItsState) {
  const EmitCase& c = GetParam();
  Resampler resampler(c.ratio);
  RecordingSink sink;
  for (const auto& block : c.blocks) resampler.emit(block, sink);
  EXPECT_EQ(sink.writes, c.writes);
  EXPECT_DOUBLE_EQ(resampler.position(), c.position);
  EXPECT_EQ(resampler.have_carry(), c.have_carry);
  if (std::isnan(c.carry)) {
    EXPECT_TRUE(std::isnan(resampler.carry()));
  } else {
    EXPECT_EQ(resampler.carry(), c.carry);
  }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Resampler, Emit,
    ::testing::Values(
        EmitCase{"empty_block_writes_nothing", 3.0, {{}}, {}, 0.0, false, 0.0f},
        EmitCase{"one_sample_first_block", 3.0, {{0.25f}}, {{}}, 0.0, true, 0.25f},
        EmitCase{"above_one_clamps", 1.0, {{1.5f, 1.5f, 1.5f}}, {{32767, 32767}}, 0.0, true, 1.5f},
        EmitCase{"below_minus_one_clamps", 1.0, {{-1.5f, -1.5f, -1.5f}}, {{-32767, -32767}}, 0.0, true, -1.5f},
        EmitCase{"truncates_toward_zero", 1.0, {{0.5f, 0.5f, -0.5f}}, {{16383, 16383}}, 0.0, true, -0.5f},
        EmitCase{"not_a_number_is_full_scale", 1.0, {{nan, nan}}, {{32767}}, 0.0, true, nan},
        // The carried 1 joins the blocks: the second block interpolates from it.
        EmitCase{"carry_joins_blocks", 0.5, {{0.0f, 1.0f}, {0.0f}}, {{0, 16383}, {32767, 16383}}, 0.0, true, 0.0f},
        // The last sample of a block is never read in its own block: it waits as the carry.
        EmitCase{"position_runs_past_the_block", 4.0, {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f}, {0.6f}}, {{3276}, {}, {16383}}, 3.0, true, 0.6f}),
    name_of);

TEST(Resampler, BlocksOf480AtRatio3YieldA160SampleStreamWithoutSeams) {
  Resampler resampler(3.0);
  RecordingSink sink;
  std::vector<float> block(480);
  std::vector<std::int16_t> expected;
  for (int b = 0; b < 3; ++b) {
    for (int i = 0; i < 480; ++i) block[i] = static_cast<float>(b * 480 + i) / 2000.0f;
    resampler.emit(block, sink);
    ASSERT_EQ(sink.writes.back().size(), 160u);
    EXPECT_DOUBLE_EQ(resampler.position(), 1.0);
  }
  // Every output sample is exactly the input at three times its index, across block edges.
  for (std::size_t b = 0; b < 3; ++b) {
    for (std::size_t j = 0; j < 160; ++j) {
      const float input = static_cast<float>(3 * (b * 160 + j)) / 2000.0f;
      ASSERT_EQ(sink.writes[b][j], static_cast<std::int16_t>(input * 32767.0f)) << b << " " << j;
    }
  }
}

// Buffers of samples of one type, for the tables below.
struct Buffers {
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<AudioBuffer> list;

  template <typename Sample>
  Buffers& add(std::uint32_t channels, std::vector<Sample> samples) {
    auto& bytes = storage.emplace_back(samples.size() * sizeof(Sample));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    list.push_back({channels, static_cast<std::uint32_t>(bytes.size()), nullptr});
    return *this;
  }
  Buffers& add_without_data(std::uint32_t byte_size) {
    storage.emplace_back();
    list.push_back({1, byte_size, nullptr});
    return *this;
  }
  BufferList get() {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!storage[i].empty()) list[i].data = storage[i].data();
    }
    return list;
  }
};

StreamFormat format(std::uint32_t flags, std::uint32_t bytes_per_frame, std::uint32_t channels = 2) {
  return {48000.0, format_linear_pcm, flags, bytes_per_frame, 1, bytes_per_frame, channels, 32, 0};
}

constexpr std::uint32_t float_interleaved = flag_is_float | flag_is_packed;
constexpr std::uint32_t int16_interleaved = flag_is_packed;
constexpr std::uint32_t float_planar = flag_is_float | flag_is_packed | flag_is_non_interleaved;

struct DownmixCase {
  const char* name;
  StreamFormat format;
  Buffers buffers;
  std::vector<float> mono;
};

class Downmix : public ::testing::TestWithParam<DownmixCase> {};

TEST_P(Downmix, MixesWithinTheBuffersBounds) {
  DownmixCase c = GetParam();
  std::vector<float> mono{9.0f};  // replaced, never appended to
  downmix(c.format, c.buffers.get(), mono);
  EXPECT_EQ(mono, c.mono);
}

INSTANTIATE_TEST_SUITE_P(
    Downmix, Downmix,
    ::testing::Values(
        DownmixCase{"float_frame_averages", format(float_interleaved, 8), Buffers().add<float>(2, {0.5f, -0.5f, 0.5f, 0.25f}), {0.0f, 0.375f}},
        DownmixCase{"int16_full_scale_is_one", format(int16_interleaved, 4), Buffers().add<std::int16_t>(2, {32767, 32767}), {1.0f}},
        DownmixCase{"int16_minimum_scaled_by_32767", format(int16_interleaved, 2, 1), Buffers().add<std::int16_t>(1, {-32768}), {-32768.0f / 32767.0f}},
        DownmixCase{"zero_channels_read_as_one", format(float_interleaved, 4, 1), Buffers().add<float>(0, {0.1f, 0.2f}), {0.1f, 0.2f}},
        DownmixCase{"frames_bounded_by_buffer_not_format", format(float_interleaved, 4), Buffers().add<float>(2, {0.5f, 0.5f, 0.25f, 0.25f}), {0.5f, 0.25f}},
        DownmixCase{"bytes_per_frame_zero_is_empty", format(float_interleaved, 0), Buffers().add<float>(2, {0.5f, 0.5f}), {}},
        DownmixCase{"interleaved_without_data_is_empty", format(float_interleaved, 8), Buffers().add_without_data(64), {}},
        DownmixCase{"no_buffers_is_empty", format(float_interleaved, 8), Buffers(), {}},
        DownmixCase{"planar_averages_buffers", format(float_planar, 4), Buffers().add<float>(1, {0.5f, 1.0f}).add<float>(1, {0.25f, 0.0f}), {0.375f, 0.5f}},
        DownmixCase{"planar_buffer_without_data_halves", format(float_planar, 4), Buffers().add<float>(1, {0.5f, -1.0f}).add_without_data(8), {0.25f, -0.5f}},
        DownmixCase{"planar_short_buffer_adds_what_it_holds", format(float_planar, 4), Buffers().add<float>(1, {0.5f, 0.5f}).add<float>(1, {0.5f}), {0.5f, 0.25f}},
        DownmixCase{"planar_first_without_data_is_empty", format(float_planar, 4), Buffers().add_without_data(8).add<float>(1, {0.5f}), {}}),
    name_of);

TEST(CapturePath, MinimumSixteenBitSampleComesOutAsMinus32767) {
  RecordingSink sink;
  StreamFormat mono16 = format(int16_interleaved, 2, 1);
  mono16.sample_rate = 16000.0;
  CapturePath path(mono16, sink);
  Buffers buffers;
  path.process(buffers.add<std::int16_t>(1, {-32768, -32768, -32768}).get());
  EXPECT_EQ(sink.writes, (std::vector<std::vector<std::int16_t>>{{-32767, -32767}}));
}

// A change made while a call runs (here: from inside its write) takes effect from the next call,
// and the end of the running call does not undo the reset.
TEST(CapturePath, FormatChangeTakesEffectBetweenCallsAndIsNotOverwritten) {
  RecordingSink sink;
  CapturePath path(format(float_interleaved, 8), sink);
  StreamFormat mono16 = format(int16_interleaved, 2, 1);
  mono16.sample_rate = 16000.0;
  sink.during_write = [&] {
    path.change_format(mono16);
    sink.during_write = nullptr;
  };

  Buffers stereo;
  stereo.add<float>(2, std::vector<float>(960, 0.5f));
  path.process(stereo.get());
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0].size(), 160u);

  // Read as 16-bit mono at ratio 1, and the old carried 0.5 plays no part.
  Buffers mono;
  path.process(mono.add<std::int16_t>(1, {32767, -32767, 0}).get());
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[1], (std::vector<std::int16_t>{32767, -32767}));
  EXPECT_DOUBLE_EQ(path.resampler().ratio(), 1.0);
}

}  // namespace
}  // namespace quornvale_tap::capture
