// The system-audio source with the real tap program against the headless audio server
// (PULSE_SERVER from scripts/audio-server.sh).
#include "capture/open.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

namespace quornvale_core::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session::SourceEvent;
using types::Channel;
using types::Frame;

// Writes `seconds` of a 440 Hz tone at half scale as 48 kHz mono s16le.
void write_tone(const fs::path& path, int seconds) {
  std::ofstream out(path, std::ios::binary);
  constexpr int kRate = 48000;
  // The peak of 16000 is about half of 32767. The low byte goes out first whatever the byte order
  // of this machine: -2 becomes fe ff.
  for (int i = 0; i < kRate * seconds; ++i) {
    const auto s = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * i / kRate));
    out.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
  }
}

TEST(SidecarTap, CapturesAToneThatIsPlayedWhileItRuns) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "start the audio server first (scripts/audio-server.sh)";
  auto [frames_tx, frames_rx] = runtime::bounded<Frame>(512);
  auto [events_tx, events_rx] = runtime::unbounded<SourceEvent>();
  Meter meter;

  runtime::Runtime rt(1, 1);
  // Without a process list the source takes all system audio. Ready is queued by the time
  // open_remote() returns, so it is read below without waiting.
  auto source = testing::block_on(rt, open_remote(std::nullopt, fs::path(QUORNVALE_TAP_PATH), FrameSink(frames_tx),
                                                  meter, StatusSink(events_tx, Channel::remote)));
  ASSERT_TRUE(source.ok()) << source.error().chain();
  EXPECT_EQ((*source)->describe(), "all system audio");
  EXPECT_EQ(events_rx.try_recv(), (SourceEvent{SourceEvent::Ready{Channel::remote, "all system audio"}}));

  const fs::path tone = fs::temp_directory_path() / ("qv-tap-tone-" + std::to_string(::getpid()) + ".raw");
  write_tone(tone, 6);
  int played = -1;
  // std::system() blocks until pacat ends, so it gets a thread of its own. `played` belongs to
  // that thread until the join.
  std::thread player([&] {
    const std::string command = "pacat --raw --format=s16le --rate=48000 --channels=1 '" + tone.string() + "'";
    played = std::system(command.c_str());
  });

  // The server delivers its first data about 1.4 s after a stream starts; wait for the tone.
  bool heard = false;
  // The limit leaves room for the delay and the whole 6 s tone. Quiet frames before the tone are
  // passed over; 2000 is an eighth of its peak, so faint noise does not count as heard.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    if (auto frame = frames_rx.try_recv()) {
      EXPECT_EQ(frame->channel, Channel::remote);
      heard = std::any_of(frame->samples.begin(), frame->samples.end(), [](std::int16_t s) { return std::abs(s) > 2000; });
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_TRUE(heard);
  EXPECT_GT(meter.get(), 0.0f);

  // The source goes first, perhaps with the tone still playing. The join then waits for the player
  // to finish, before the file it reads is removed.
  source->reset();
  player.join();
  EXPECT_EQ(played, 0);
  fs::remove(tone);
}

}  // namespace
}  // namespace quornvale_core::capture
