/*
 * Checks the way from captured buffers to 16 kHz mono 16-bit samples, first stage by stage and
 * then as a whole. The resampler tests feed float blocks and look at the writes and the state kept
 * between blocks; the downmix table covers buffer layouts and missing data; the last tests run
 * CapturePath with format changes and tones. A recording sink keeps the boundaries between writes,
 * because how many writes a block causes is part of what is checked.
 */
#include "capture/capture_path.hpp"
#include "capture/downmix.hpp"
#include "capture/resampler.hpp"
#include "named_case.hpp"
#include "tone.hpp"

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
  // Joins two bytes into a sample, low byte first. The callback runs after the write is stored,
  // while the caller is still inside its own call.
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

// `position`, `have_carry` and `carry` are the state expected after the last block. In `writes`,
// {0} stands for one write without samples, whereas {} means that no write came at all.
struct EmitCase {
  const char* name;
  double rate;
  std::vector<std::vector<float>> blocks;
  std::vector<std::size_t> writes;  // samples in each write
  double position;
  bool have_carry;
  float carry;
};

class Emit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(Emit, WritesEachBlockOnceAndKeepsItsState) {
  const EmitCase& c = GetParam();
  Resampler resampler(c.rate);
  RecordingSink sink;
  for (const auto& block : c.blocks) resampler.emit(block, sink);
  std::vector<std::size_t> writes;
  for (const auto& write : sink.writes) writes.push_back(write.size());
  EXPECT_EQ(writes, c.writes);
  EXPECT_DOUBLE_EQ(resampler.position(), c.position);
  EXPECT_EQ(resampler.have_carry(), c.have_carry);
  EXPECT_EQ(resampler.carry(), c.carry);
}

// The position counts input samples, moves by rate / 16000 per output and is rebased after each
// block, with the carry as index 0 of the next. At 64 kHz the step is 4: the first block gives an
// output at 0 and moves to 4, which is 2 from the carry at index 2. In the second block index 2 is
// the last sample, so nothing comes out and the position becomes 0. The third gives one output and
// ends at 4 - 1 = 3.
INSTANTIATE_TEST_SUITE_P(
    Resampler, Emit,
    ::testing::Values(
        EmitCase{"empty_block_writes_nothing", 48000, {{}}, {}, 0.0, false, 0.0f},
        EmitCase{"one_sample_first_block", 48000, {{0.25f}}, {0}, 0.0, true, 0.25f},
        EmitCase{"first_block_reads_from_its_first_sample", 16000, {{0.5f, 0.5f, -0.5f}}, {2}, 0.0, true, -0.5f},
        // Below 16 kHz the carried sample joins the blocks: the second block's first output falls
        // between it and the block's first sample.
        EmitCase{"carry_joins_blocks", 8000, {{0.0f, 1.0f}, {0.0f}}, {2, 2}, 0.0, true, 0.0f},
        // The last sample of a block is never read in its own block: it waits as the carry.
        EmitCase{"position_runs_past_the_block", 64000, {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f}, {0.6f}}, {1, 0, 1}, 3.0, true, 0.6f}),
    name_of);

// `value` fills the whole input; `sample` is what each output of the last block must be.
struct SettledCase {
  const char* name;
  float value;
  std::int16_t sample;
};

class Settled : public ::testing::TestWithParam<SettledCase> {};

// Once the filter is full of one value, every output is that value converted.
TEST_P(Settled, ConvertsAndClampsTheFilteredValue) {
  const SettledCase& c = GetParam();
  Resampler resampler(48000);
  RecordingSink sink;
  // 480 samples at 48 kHz make 160 outputs. Only the third block is checked, when the filter no
  // longer holds anything from before the first.
  const std::vector<float> block(480, c.value);
  for (int b = 0; b < 3; ++b) resampler.emit(block, sink);
  EXPECT_EQ(sink.writes.back(), std::vector<std::int16_t>(160, c.sample));
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The range is symmetric, so -1.5 ends at -32767 and not at -32768. 0.5 * 32767 is 16383.5, which
// truncates to 16383; rounding would give 16384.
INSTANTIATE_TEST_SUITE_P(
    Resampler, Settled,
    ::testing::Values(SettledCase{"above_one_clamps", 1.5f, 32767}, SettledCase{"below_minus_one_clamps", -1.5f, -32767},
                      SettledCase{"truncates_toward_zero", 0.5f, 16383}, SettledCase{"truncates_negative_toward_zero", -0.5f, -16383},
                      SettledCase{"not_a_number_is_full_scale", nan, 32767}),
    name_of);

// Two samples at 16 kHz give a single output, the second being held as the carry, so this checks
// the very first sample of a stream rather than a settled one.
TEST(Resampler, FirstNotANumberIsFullScale) {
  Resampler resampler(16000);
  RecordingSink sink;
  resampler.emit(std::vector<float>{nan, nan}, sink);
  EXPECT_EQ(sink.writes, (std::vector<std::vector<std::int16_t>>{{32767}}));
}

// A slow ramp: 160 samples a block, each three input samples after the one before, across the
// blocks' edges, once the filter has filled.
TEST(Resampler, BlocksOf480At48kHzYieldA160SampleStreamWithoutSeams) {
  Resampler resampler(48000);
  RecordingSink sink;
  std::vector<float> block(480);
  for (int b = 0; b < 3; ++b) {
    // The ramp continues over the blocks and ends at 1439 / 2000, about 0.72, so clamping never
    // bends it.
    for (int i = 0; i < 480; ++i) block[i] = static_cast<float>(b * 480 + i) / 2000.0f;
    resampler.emit(block, sink);
    ASSERT_EQ(sink.writes.back().size(), 160u);
    // The first block reads 0, 3, ... 477 and moves to 480, which is 1 counted from the carry at
    // 479. Later blocks have 481 samples with the carry, read 1, 4, ... 478 and move to 481, again
    // 1 from the new carry. The position therefore stays put and each block gives 160 samples.
    EXPECT_DOUBLE_EQ(resampler.position(), 1.0);
  }
  std::vector<std::int16_t> stream;
  for (const auto& write : sink.writes) stream.insert(stream.end(), write.begin(), write.end());
  // Three input steps at full scale, about 49.15. Truncated neighbours differ by 49 or 50, hence
  // the tolerance of 1.
  const double step = 3.0 / 2000.0 * 32767.0;
  // Starts at 40 to skip the filling of the filter, and passes the block edges at 160 and 320.
  for (std::size_t j = 40; j + 1 < stream.size(); ++j) {
    ASSERT_NEAR(stream[j + 1] - stream[j], step, 1.0) << j;
  }
}

// Buffers of samples of one type, for the tables below.
struct Buffers {
  // Owns the bytes; entry i belongs to entry i of `list`, so both add functions append to the two
  // together.
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<AudioBuffer> list;

  template <typename Sample>
  Buffers& add(std::uint32_t channels, std::vector<Sample> samples) {
    auto& bytes = storage.emplace_back(samples.size() * sizeof(Sample));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    // The pointer stays null until get(): the tables copy these objects, and a pointer set here
    // would still lead to the storage of the original.
    list.push_back({channels, static_cast<std::uint32_t>(bytes.size()), nullptr});
    return *this;
  }
  // Claims `byte_size` bytes but has no data, as a buffer with a null pointer would.
  Buffers& add_without_data(std::uint32_t byte_size) {
    storage.emplace_back();
    list.push_back({1, byte_size, nullptr});
    return *this;
  }
  // Sets the pointers to this object's own storage, so the object must outlive their use. Entries
  // without bytes keep a null pointer.
  BufferList get() {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!storage[i].empty()) list[i].data = storage[i].data();
    }
    return list;
  }
};

// The rate is fixed at 48 kHz; tests that need another one set `sample_rate` afterwards.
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
  // A copy, because the parameter is const and get() has to fill in the pointers.
  DownmixCase c = GetParam();
  std::vector<float> mono{9.0f};  // replaced, never appended to
  downmix(c.format, c.buffers.get(), mono);
  EXPECT_EQ(mono, c.mono);
}

// A frame is the mean of its channels: (0.5 + 0.25) / 2 = 0.375. In the bounded case the format's
// 4 bytes per frame would make four frames of 16 bytes, but the buffer's two float channels take 8
// each, so two come out. Planar input is divided by the number of buffers even where one has no
// data or ends early: 0.5 and nothing give 0.25. A first planar buffer without data leaves no
// frames, whatever the second holds.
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

// Drops the write boundaries, so a level is measured over the stream as a whole.
std::vector<std::int16_t> joined(const RecordingSink& sink) {
  std::vector<std::int16_t> samples;
  for (const auto& write : sink.writes) samples.insert(samples.end(), write.begin(), write.end());
  return samples;
}

// -32768 / 32767 lies just below -1, so the downmixed value is outside the range and the
// conversion clamps it to -32767.
TEST(CapturePath, MinimumSixteenBitSampleComesOutAsMinus32767) {
  RecordingSink sink;
  StreamFormat mono16 = format(int16_interleaved, 2, 1);
  mono16.sample_rate = 16000.0;
  CapturePath path(mono16, sink);
  Buffers buffers;
  path.process(buffers.add<std::int16_t>(1, std::vector<std::int16_t>(200, -32768)).get());
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0].back(), -32767);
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
  // 960 samples are 480 stereo frames, which give 160 outputs at 48 kHz even though the format
  // changes during the write.
  stereo.add<float>(2, std::vector<float>(960, 0.5f));
  path.process(stereo.get());
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0].size(), 160u);

  // Read as 16-bit mono at 16 kHz, as by a path that began with that format: the old stream
  // plays no part.
  const std::vector<std::int16_t> mono{32767, -32767, 0};
  Buffers buffers;
  path.process(buffers.add<std::int16_t>(1, mono).get());
  RecordingSink fresh_sink;
  CapturePath fresh(mono16, fresh_sink);
  Buffers same;
  fresh.process(same.add<std::int16_t>(1, mono).get());
  ASSERT_EQ(sink.writes.size(), 2u);
  // Three samples at 16 kHz give two outputs and leave the last as the carry.
  EXPECT_EQ(sink.writes[1].size(), 2u);
  EXPECT_EQ(sink.writes[1], fresh_sink.writes[0]);
  // 16000 / 16000; the old format would give 3.
  EXPECT_DOUBLE_EQ(path.resampler().ratio(), 1.0);
}

// `tone_hz` is played in and `measured_hz` is where the output is examined; the two differ when a
// folded tone is looked for.
struct ToneCase {
  const char* name;
  double tone_hz;
  double measured_hz;
  double at_most_db;
  double at_least_db;
};

class Tone : public ::testing::TestWithParam<ToneCase> {};

// A 48 kHz stereo tone through the whole path: speech passes at its level, and a tone above
// 8 kHz leaves nothing where it would fold to.
TEST_P(Tone, ComesOutAt16kHz) {
  const ToneCase& c = GetParam();
  RecordingSink sink;
  CapturePath path(format(float_interleaved, 8), sink);
  // One second of input, in 100 blocks of 480 frames.
  for (std::size_t first = 0; first < 48000; first += 480) {
    Buffers buffers;
    path.process(buffers.add<float>(2, quornvale_dsp::testing::sine(c.tone_hz, 48000, first, 480, 2)).get());
  }
  // Levels are relative to half of full scale, 16383.5.
  const double db = quornvale_dsp::testing::settled_level_db(joined(sink), c.measured_hz, 0.5 * 32767);
  EXPECT_LE(db, c.at_most_db);
  EXPECT_GE(db, c.at_least_db);
}

// At 16 kHz a 9 kHz tone would fold to 16 - 9 = 7 kHz, so that is where at most -60 dB may remain.
// The lower bound of -1000 only keeps the second check from mattering there.
INSTANTIATE_TEST_SUITE_P(CapturePath, Tone,
                         ::testing::Values(ToneCase{"speech_at_its_level", 1000, 1000, 0.1, -0.1},
                                           ToneCase{"nine_kHz_leaves_nothing_at_seven", 9000, 7000, -60, -1000}),
                         name_of);

}  // namespace
}  // namespace quornvale_tap::capture
