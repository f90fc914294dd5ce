// The tap program on PipeWire's PulseAudio server (the private stack that
// scripts/pipewire-server.sh starts): native PipeWire players, whose streams name no process of
// their own, and streams that play into no sink, such as one that feeds a virtual microphone.
#include "named_case.hpp"
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace quornvale_tap::testing {
namespace {

using quornvale_tap::testing::name_of;
using quornvale_tap::testing::PrintTo;

// Links the two channels of an output to an input, "node:prefix" each (say "player:output" and
// "null_out:playback"), once PipeWire has made the ports.
bool link_stereo(const std::string& output, const std::string& input) {
  for (const char* channel : {"_FL", "_FR"}) {
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      ChildProcess run({"/usr/bin/pw-link", output + channel, input + channel});
      linked = exit_code(run.wait(5s)) == 0;
      if (!linked) std::this_thread::sleep_for(50ms);
    }
    if (!linked) return false;
  }
  return true;
}

class TapOnPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!use_pipewire_stack()) GTEST_SKIP() << "no PipeWire stack (scripts/pipewire-server.sh)";
    ::signal(SIGPIPE, SIG_IGN);  // a player killed while being fed
  }
};

struct NativeSelection {
  const char* name;
  std::vector<std::string> (*args)(const std::string& native_pid);
  bool hears_native;  // the native player's 1 kHz; a PulseAudio client's 440 Hz is heard when it is not
};

class NativePlayer : public TapOnPipeWire, public ::testing::WithParamInterface<NativeSelection> {};

// A native player's stream has no process id of its own: its client's counts.
TEST_P(NativePlayer, IsSelectedByTheProcessOfItsClient) {
  const NativeSelection& c = GetParam();
  TonePlayer native(1000.0, {.api = PlayerApi::pipewire});
  TonePlayer pulse(440.0);
  ASSERT_TRUE(native.wait_until_playing());
  ASSERT_TRUE(pulse.wait_until_playing());
  ChildProcess tap(tap_command(c.args(std::to_string(native.pid()))));
  ASSERT_TRUE(wait_for_event(tap, "running")) << "exit " << exit_code(tap.wait(5s));
  const auto samples = capture(tap, 1.5);
  ASSERT_FALSE(samples.empty()) << "no audio came";
  const double heard = amplitude(samples, c.hears_native ? 1000.0 : 440.0);
  const double left_out = amplitude(samples, c.hears_native ? 440.0 : 1000.0);
  EXPECT_GT(heard, 0.5 * tone_amplitude);
  EXPECT_LT(left_out, 0.01 * tone_amplitude);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, NativePlayer,
    ::testing::Values(
        NativeSelection{"by_pid", [](const std::string& pid) { return std::vector<std::string>{"--pids", pid}; }, true},
        NativeSelection{"excluded_in_global_mode",
                        [](const std::string& pid) { return std::vector<std::string>{"--global", "--exclude-self", pid}; },
                        false}),
    name_of);

// A stream that feeds a virtual microphone, as meeting and streaming tools make one.
class IntoVirtualMicrophone : public TapOnPipeWire {
 protected:
  void SetUp() override {
    TapOnPipeWire::SetUp();
    if (IsSkipped()) return;
    microphone_.emplace(std::vector<std::string>{"module-null-sink", "media.class=Audio/Source/Virtual",
                                                 "sink_name=" + microphone_name_,
                                                 "channel_map=front-left,front-right"});
    ASSERT_TRUE(microphone_->loaded());
    feed_.emplace(440.0, Playing{.sink = "0", .api = PlayerApi::pipewire});
    ASSERT_TRUE(feed_->wait_until_playing());
    ASSERT_TRUE(link_stereo(feed_->tag() + ":output", microphone_name_ + ":input"));
  }

  const std::string microphone_name_ = "quornvale_test_mic_" + std::to_string(::getpid());
  std::optional<LoadedModule> microphone_;
  std::optional<TonePlayer> feed_;
};

// It plays into no sink: the tap leaves it alone and records a player that starts later, at its
// level.
TEST_F(IntoVirtualMicrophone, TapRecordsALaterPlayerBesideIt) {
  const auto samples = capture_late_player(1000.0);
  ASSERT_FALSE(samples.empty()) << "no audio came";
  EXPECT_NEAR(amplitude(samples, 1000.0), tone_amplitude, 0.1 * tone_amplitude);
  EXPECT_LT(amplitude(samples, 440.0), 0.01 * tone_amplitude);
}

// Once it plays into a sink as well, the tap records it.
TEST_F(IntoVirtualMicrophone, TapRecordsItOnceItPlaysIntoASink) {
  ChildProcess tap(tap_command({"--global"}));
  ASSERT_TRUE(wait_for_event(tap, "running"));
  ASSERT_TRUE(link_stereo(feed_->tag() + ":output", "null_out:playback"));
  const auto samples = capture(tap, 1.5);
  ASSERT_FALSE(samples.empty()) << "no audio came";
  EXPECT_NEAR(amplitude(samples, 440.0), tone_amplitude, 0.1 * tone_amplitude);
}

}  // namespace
}  // namespace quornvale_tap::testing
