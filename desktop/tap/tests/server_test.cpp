// The tap program against the real headless audio server: which streams it records, and how it
// ends. Two players play a 1 kHz and a 440 Hz tone; the tap's 16 kHz output is measured at both.
// With QUORNVALE_TAP_TEST_SERVER=pipewire the same runs on PipeWire's PulseAudio server.
#include "named_case.hpp"
#include "server_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quornvale_tap::testing {
namespace {

using Json = nlohmann::json;
using quornvale_tap::testing::name_of;
using quornvale_tap::testing::PrintTo;

// A null sink of the test's own at the given rate, gone with the object.
class OwnSink {
 public:
  explicit OwnSink(unsigned rate)
      : name_("quornvale_test_" + std::to_string(::getpid()) + "_" + std::to_string(rate)),
        module_({"module-null-sink", "sink_name=" + name_, "rate=" + std::to_string(rate)}) {}

  bool loaded() const { return module_.loaded(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  LoadedModule module_;
};

class TapServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("QUORNVALE_TAP_TEST_SERVER");
    if (server != nullptr && std::string_view(server) == "pipewire") {
      if (!use_pipewire_stack()) GTEST_SKIP() << "no PipeWire stack (scripts/pipewire-server.sh)";
    } else if (std::getenv("PULSE_SERVER") == nullptr) {
      GTEST_SKIP() << "no audio server (PULSE_SERVER is not set)";
    }
    ::signal(SIGPIPE, SIG_IGN);  // a player killed while being fed
  }

  void play_both() {
    first_.emplace(1000.0);
    second_.emplace(440.0);
    ASSERT_TRUE(first_->wait_until_playing());
    ASSERT_TRUE(second_->wait_until_playing());
  }

  std::string first() const { return std::to_string(first_->pid()); }
  std::string second() const { return std::to_string(second_->pid()); }

  std::optional<TonePlayer> first_;
  std::optional<TonePlayer> second_;
};

struct Selection {
  const char* name;
  std::vector<std::string> (*args)(const std::string& first, const std::string& second);
  bool hears_1k;
  bool hears_440;
};

class TapSelection : public TapServer, public ::testing::WithParamInterface<Selection> {};

TEST_P(TapSelection, RecordsTheChosenStreamsOnly) {
  const Selection& c = GetParam();
  play_both();
  ChildProcess tap(tap_command(c.args(first(), second())));
  ASSERT_TRUE(wait_for_event(tap, "running"));
  const auto samples = capture(tap, 1.5);
  ASSERT_FALSE(samples.empty()) << "no audio came";
  const double at_1k = amplitude(samples, 1000.0);
  const double at_440 = amplitude(samples, 440.0);
  EXPECT_EQ(at_1k > 0.5 * tone_amplitude, c.hears_1k) << at_1k;
  EXPECT_EQ(at_440 > 0.5 * tone_amplitude, c.hears_440) << at_440;
  if (!c.hears_440) {
    EXPECT_LT(at_440, 0.01 * tone_amplitude);
  }
  if (!c.hears_1k) {
    EXPECT_LT(at_1k, 0.01 * tone_amplitude);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TapSelection,
    ::testing::Values(
        Selection{"one_process", [](const std::string& a, const std::string&) { return std::vector<std::string>{"--pids", a}; }, true, false},
        Selection{"global_but_excluded", [](const std::string&, const std::string& b) { return std::vector<std::string>{"--global", "--exclude-self", b}; }, true, false},
        Selection{"two_processes_mixed", [](const std::string& a, const std::string& b) { return std::vector<std::string>{"--pids", a + "," + b}; }, true, true},
        Selection{"global", [](const std::string&, const std::string&) { return std::vector<std::string>{"--global"}; }, true, true}),
    name_of);

TEST_F(TapServer, GlobalTapRecordsAStreamThatStartsLater) {
  const auto samples = capture_late_player(440.0);
  ASSERT_FALSE(samples.empty()) << "no audio came";
  EXPECT_GT(amplitude(samples, 440.0), 0.5 * tone_amplitude);
}

// Its process id excludes it, though it had no stream when the tap started.
TEST_F(TapServer, GlobalTapLeavesOutAnExcludedProcessThatStartsLater) {
  first_.emplace(1000.0);
  ASSERT_TRUE(first_->wait_until_playing());
  TonePlayer late(440.0, {.held = true});
  ChildProcess tap(tap_command({"--global", "--exclude-self", std::to_string(late.pid())}));
  ASSERT_TRUE(wait_for_event(tap, "running"));
  late.start();
  ASSERT_TRUE(late.wait_until_playing());
  const auto samples = capture(tap, 4.0);
  ASSERT_FALSE(samples.empty()) << "no audio came";
  EXPECT_GT(amplitude(samples, 1000.0), 0.5 * tone_amplitude);
  EXPECT_LT(amplitude(samples, 440.0), 0.01 * tone_amplitude);
}

// A 1 kHz tone on a sink at 48 kHz and a 440 Hz tone on a sink at 44.1 kHz (the server's
// default), which that stream keeps at its rate.
struct SinksOfTwoRates {
  OwnSink fast{48000};
  OwnSink slow{44100};
  TonePlayer high{1000.0, {.sink = fast.name()}};
  TonePlayer low{440.0, {.sink = slow.name(), .rate = 44100}};

  bool playing() const { return fast.loaded() && slow.loaded() && high.wait_until_playing() && low.wait_until_playing(); }
};

// The tap records at the rate of the sink that its stream plays on, and follows the stream to a
// sink of another rate.
TEST_F(TapServer, RecordsAtTheRateOfTheSinkItsStreamPlaysOn) {
  SinksOfTwoRates sinks;
  ASSERT_TRUE(sinks.playing());
  ChildProcess tap(tap_command({"--pids", std::to_string(sinks.high.pid())}));
  const auto format = wait_for_event(tap, "format");
  ASSERT_TRUE(format);
  EXPECT_EQ(Json::parse(*format).at("sample_rate"), 48000.0);
  ASSERT_TRUE(wait_for_event(tap, "running"));
  EXPECT_GT(amplitude(capture(tap, 1.5), 1000.0), 0.5 * tone_amplitude);

  ASSERT_TRUE(sinks.high.move_to(sinks.slow.name()));
  const auto changed = tap.wait_for_line([](const std::string& line) { return line.find("\"changed\"") != std::string::npos; }, 10s);
  ASSERT_TRUE(changed);
  EXPECT_EQ(Json::parse(*changed).at("sample_rate"), 44100.0);
  const auto after = capture(tap, 3.5);
  EXPECT_GT(amplitude(after, 1000.0), 0.5 * tone_amplitude);
  EXPECT_LT(amplitude(after, 440.0), 0.01 * tone_amplitude);
}

// Streams on sinks of two rates: the tap records both at one of them.
TEST_F(TapServer, GlobalTapRecordsStreamsOnSinksOfTwoRates) {
  SinksOfTwoRates sinks;
  ASSERT_TRUE(sinks.playing());
  ChildProcess tap(tap_command({"--global"}));
  ASSERT_TRUE(wait_for_event(tap, "running"));
  // Both are heard a while in; the two sinks deliver on their own clocks, in pieces that the mix
  // interleaves, so neither need keep its full level in a short stretch.
  const auto samples = capture(tap, 4.0);
  ASSERT_FALSE(samples.empty()) << "no audio came";
  EXPECT_GT(amplitude(samples, 1000.0), 0.1 * tone_amplitude);
  EXPECT_GT(amplitude(samples, 440.0), 0.1 * tone_amplitude);
}

TEST_F(TapServer, ProcessWithoutPlaybackEndsWithStatus3) {
  play_both();
  ChildProcess tap(tap_command({"--pids", std::to_string(::getpid())}));
  EXPECT_EQ(exit_code(tap.wait(10s)), 3);
  const auto lines = tap.all_lines(5s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0]), (Json{{"event", "error"},
                                         {"message", "none of the requested processes are audio processes yet; is the app playing sound?"}}));
}

TEST_F(TapServer, EndsWithStatus0SoonAfterItsParent) {
  play_both();
  // The tap is adopted by this process once its parent, a shell, has gone.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  char pattern[] = "/tmp/quornvale-tap-parent-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string pid_file = dir + "/tap.pid";
  ChildProcess shell({"/bin/sh", "-c", "\"$@\" & echo $! >" + pid_file + "; read _; exit 0", "sh", QUORNVALE_TAP, "--pids", first()}, {}, true);
  ASSERT_TRUE(wait_for_event(shell, "running"));
  ASSERT_FALSE(capture(shell, 0.5).empty());

  shell.close_input();
  ASSERT_EQ(exit_code(shell.wait(5s)), 0);
  const auto gone = std::chrono::steady_clock::now();
  const auto line = wait_for_event(shell, "error", 3s);
  const auto noticed = std::chrono::steady_clock::now() - gone;
  ASSERT_TRUE(line);
  EXPECT_EQ(Json::parse(*line).value("message", ""), "parent exited");
  EXPECT_LE(noticed, 1500ms);

  std::ifstream file(pid_file);
  pid_t tap_pid = 0;
  file >> tap_pid;
  ASSERT_GT(tap_pid, 0);
  EXPECT_EQ(exit_code(wait_for_exit(tap_pid, 5s)), 0);
  std::filesystem::remove_all(dir);
}

struct Ending {
  const char* name;
  bool close_output;  // else SIGTERM
  bool output_full;   // the reader stopped reading first
};

class TapEnding : public TapServer, public ::testing::WithParamInterface<Ending> {};

// Whatever the reader does: the capture thread never blocks on a full pipe while the teardown
// waits for it.
TEST_P(TapEnding, EndsWithStatus0AndNoLine) {
  play_both();
  ChildProcess tap(tap_command({"--pids", first()}));
  ASSERT_TRUE(wait_for_event(tap, "running"));
  ASSERT_FALSE(capture(tap, 0.5).empty());
  ASSERT_TRUE(wait_until_caught(tap.pid(), SIGTERM, 5s));
  ASSERT_TRUE(wait_until_caught(tap.pid(), SIGPIPE, 5s));

  if (GetParam().output_full) {
    tap.hold_output();
    std::this_thread::sleep_for(1s);  // a page of the pipe holds 0.13 s of audio
  }
  if (GetParam().close_output) {
    tap.close_output();
  } else {
    ::kill(tap.pid(), SIGTERM);
  }
  EXPECT_EQ(exit_code(tap.wait(5s)), 0);
  EXPECT_EQ(events(tap.all_lines(5s)), (std::vector<std::string>{"creating_tap", "format", "running"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, TapEnding,
                         ::testing::Values(Ending{"stdout_closed", true, false}, Ending{"sigterm", false, false},
                                           Ending{"sigterm_while_output_is_full", false, true}),
                         name_of);

}  // namespace
}  // namespace quornvale_tap::testing
