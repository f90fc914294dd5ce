// The microphone against a real headless PulseAudio server (scripts/audio-server.sh).
#include "capture/mic.hpp"
#include "capture/open.hpp"
#include "audio_server_support.hpp"
#include "support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace quornvale_core::capture {
namespace {

using namespace std::chrono_literals;
using session::SourceEvent;
using types::Channel;
using Clock = std::chrono::steady_clock;
using testing::OwnPipeSource;
using testing::shell;
using testing::ToneWriter;

// The log target whose messages the unplugging test reads back.
constexpr std::string_view mic_target = "quornvale_core::capture::mic";

// The frequency between 50 and 4000 Hz with the most power in `samples` at 16 kHz.
double dominant_frequency(const std::vector<std::int16_t>& samples) {
  // Power starts below zero so that even silence, with power 0 everywhere, sets a result: 50 Hz,
  // as a tie keeps the lower frequency. One second of samples holds a whole number of cycles at
  // each 1 Hz step, so a steady tone stands out sharply.
  double best_hz = 0, best_power = -1;
  for (double hz = 50; hz <= 4000; hz += 1) {
    // Goertzel filter at hz.
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / 16000.0);
    // The filter state has to start from zero for each frequency, or the previous one would leak
    // into the power.
    double s1 = 0, s2 = 0;
    for (const auto x : samples) {
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // The squared magnitude at hz, taken from the last two states; no phase is needed to compare
    // frequencies.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > best_power) best_power = power, best_hz = hz;
  }
  return best_hz;
}

// Opens microphones on the running server and holds the receiving ends of what they send. The
// source works on its own while the test thread polls the channels, so each wait has a deadline.
class MicServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be set. A fatal failure in SetUp makes GoogleTest skip the test body, so
    // no test goes on with an empty path.
    const char* fifo = std::getenv("QUORNVALE_VIRTUAL_MIC_FIFO");
    ASSERT_TRUE(fifo && std::getenv("PULSE_SERVER")) << "no audio server: eval \"$(scripts/audio-server.sh start)\"";
    virtual_mic_fifo_ = fifo;
    std::signal(SIGPIPE, SIG_IGN);  // a FIFO whose source was unloaded must not end the test
  }

  // Each call makes new channels and replaces the receivers, so unread frames and events of an
  // earlier source are gone. The sending ends are moved into the sinks and the fixture keeps none.
  // The meter is the same one across calls.
  Result<std::unique_ptr<AudioSource>> open(const std::optional<std::string>& name) {
    auto [frames_tx, frames_rx] = runtime::bounded<types::Frame>(512);
    auto [events_tx, events_rx] = runtime::unbounded<SourceEvent>();
    frames_ = std::move(frames_rx);
    events_ = std::move(events_rx);
    return open_mic(name, FrameSink(std::move(frames_tx)), meter_, StatusSink(std::move(events_tx), Channel::mic));
  }

  // Gathers at least `count` samples from the frame channel; fewer when `deadline` passes.
  std::vector<std::int16_t> collect(std::size_t count, Clock::time_point deadline) {
    // Frames are added whole, so the result can be longer than `count`; callers that need an exact
    // length cut it themselves.
    std::vector<std::int16_t> samples;
    while (samples.size() < count && Clock::now() < deadline) {
      if (auto frame = frames_.try_recv()) {
        EXPECT_EQ(frame->channel, Channel::mic);
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return samples;
  }

  // Waits for one event by polling every 5 ms and gives nothing once the deadline has passed.
  std::optional<SourceEvent> next_event(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      if (auto event = events_.try_recv()) return event;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  // The FIFO that feeds the default microphone. Its directory also holds the FIFOs of the devices
  // that tests add.
  std::string virtual_mic_fifo_;
  Meter meter_;
  runtime::Receiver<types::Frame> frames_;
  runtime::Receiver<SourceEvent> events_;
};

TEST_F(MicServer, ToneOnTheDefaultMicrophoneArrivesAt16kHz) {
  auto source = open(std::nullopt);
  ASSERT_TRUE(source) << source.error().chain();
  EXPECT_EQ((*source)->describe(), "Virtual Microphone");
  // Read without waiting: Ready must already be in the channel when `open` returns.
  EXPECT_EQ(events_.try_recv(), (SourceEvent{SourceEvent::Ready{Channel::mic, "Virtual Microphone"}}));

  ToneWriter tone(virtual_mic_fifo_, 440.0);
  const auto samples = collect(16000, Clock::now() + 20s);
  ASSERT_GE(samples.size(), 16000u) << "one second of audio";
  // Exactly the newest second, since the last frame may have carried the total past 16000.
  const std::vector<std::int16_t> second(samples.end() - 16000, samples.end());
  // This also checks the rate: 48 kHz samples passed on as if they were 16 kHz would show the tone
  // near 147 Hz.
  EXPECT_NEAR(dominant_frequency(second), 440.0, 10.0);
  EXPECT_GT(meter_.get(), 0.0f);
}

// Samples wider than 16 bits are recorded as floats, which the server converts to.
TEST_F(MicServer, MicrophonesOf24And32BitsDeliverTheirTone) {
  for (const auto format : {testing::PipeFormat::s24_32le, testing::PipeFormat::s32le}) {
    SCOPED_TRACE(format == testing::PipeFormat::s24_32le ? "s24-32le" : "s32le");
    // Declared before the source and the tone writer, so it is destroyed after both and the device
    // outlives its users.
    OwnPipeSource device(std::filesystem::path(virtual_mic_fifo_).parent_path(), "Wide Test Microphone", format);
    ASSERT_TRUE(device.loaded());
    const auto names = mic::list_inputs();
    EXPECT_NE(std::find(names.begin(), names.end(), "Wide Test Microphone"), names.end());

    auto source = open("Wide Test Microphone");
    ASSERT_TRUE(source) << source.error().chain();
    // The writer has to use the device's own format, or the server would read the bytes as
    // different samples.
    ToneWriter tone(device.fifo(), 440.0, format);
    const auto samples = collect(16000, Clock::now() + 20s);
    ASSERT_GE(samples.size(), 16000u) << "one second of audio";
    const std::vector<std::int16_t> second(samples.end() - 16000, samples.end());
    EXPECT_NEAR(dominant_frequency(second), 440.0, 10.0);
  }
}

TEST_F(MicServer, ListsTheMicrophoneAndNoMonitor) {
  // Makes sure there is a monitor source at all; without one the loop below would pass with
  // nothing to leave out.
  const auto sources = shell("pactl list sources | grep -E 'Description: Monitor of'");
  ASSERT_TRUE(sources) << "the server has a monitor source to leave out";

  const auto names = mic::list_inputs();
  EXPECT_NE(std::find(names.begin(), names.end(), "Virtual Microphone"), names.end());
  for (const auto& name : names) EXPECT_EQ(name.find("Monitor of"), std::string::npos) << name;
}

TEST_F(MicServer, MonitorAsDefaultSourceIsNoMicrophone) {
  const auto previous = shell("pactl get-default-source");
  ASSERT_TRUE(previous);
  ASSERT_TRUE(shell("pactl set-default-source null_out.monitor"));
  auto source = open(std::nullopt);
  // The old default is put back before the result is checked, so a failed check does not leave the
  // server changed for later tests.
  ASSERT_TRUE(shell("pactl set-default-source " + *previous));
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message(), "No microphone found.");
}

TEST_F(MicServer, UnpluggingWhileStreamingEndsTheSourceOnce) {
  testing::LogRecorder log;
  OwnPipeSource device(std::filesystem::path(virtual_mic_fifo_).parent_path(), "Unplug Test Microphone");
  ASSERT_TRUE(device.loaded());

  auto source = open("Unplug Test Microphone");
  ASSERT_TRUE(source) << source.error().chain();
  EXPECT_EQ(next_event(Clock::now() + 1s), (SourceEvent{SourceEvent::Ready{Channel::mic, "Unplug Test Microphone"}}));
  ToneWriter tone(device.fifo(), 440.0);
  // One sample is enough to show that audio flows, so the loss below hits a running stream and not
  // one still starting.
  ASSERT_FALSE(collect(1, Clock::now() + 20s).empty()) << "the stream runs";

  ASSERT_TRUE(device.unplug());
  // Written out in full because this text reaches both the Ended event and the log; a change in
  // its wording fails here.
  const std::string lost = "The requested device is no longer available. For example, it has been unplugged.";
  EXPECT_EQ(next_event(Clock::now() + 10s), (SourceEvent{SourceEvent::Ended{Channel::mic, lost}}));

  // Let anything else the server sends arrive, then stop the source: nothing more may follow.
  std::this_thread::sleep_for(300ms);
  // Stopping a source that has already ended must not report a second end. The log is compared as
  // a whole list, so a repeated error line would fail too.
  source->reset();
  EXPECT_FALSE(events_.try_recv());
  EXPECT_EQ(log.messages(mic_target, spdlog::level::err), std::vector<std::string>{"mic stream error: " + lost});
}

}  // namespace
}  // namespace quornvale_core::capture
