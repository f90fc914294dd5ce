// The tap program when its audio server goes away mid-capture, on a PulseAudio server and on
// PipeWire's PulseAudio server, each started by the test for itself: the server ends by SIGTERM
// (as when it is restarted) or dies by SIGKILL.
#include "named_case.hpp"
#include "server_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>

namespace quornvale_tap::testing {
namespace {

using Json = nlohmann::json;
using quornvale_tap::testing::name_of;
using quornvale_tap::testing::PrintTo;

struct Loss {
  const char* name;
  const char* script;        // in the scripts folder
  const char* dir_variable;  // that gives the script its folder
  const char* server_export;  // the exported variable that names the PulseAudio server
  const char* pid_file;       // of the program that goes away
  int signal;
};

class ServerLoss : public ::testing::TestWithParam<Loss> {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }  // a player whose server went away
};

TEST_P(ServerLoss, TapWritesAnErrorAndEndsWithStatus2) {
  const Loss& c = GetParam();
  OwnServer server(std::string(QUORNVALE_SCRIPTS_DIR) + "/" + c.script, c.dir_variable);
  ASSERT_TRUE(server.started());
  ::setenv("PULSE_SERVER", server.exported(c.server_export).c_str(), 1);
  TonePlayer player(1000.0);
  ASSERT_TRUE(player.wait_until_playing());
  ChildProcess tap(tap_command({"--global"}));
  ASSERT_TRUE(wait_for_event(tap, "running"));
  ASSERT_FALSE(capture(tap, 0.5).empty()) << "no audio came";

  const pid_t doomed = server.pid_in(c.pid_file);
  ASSERT_GT(doomed, 0);
  ASSERT_EQ(::kill(doomed, c.signal), 0);
  const auto line = wait_for_event(tap, "error", 2s);
  ASSERT_TRUE(line) << "no error line";
  EXPECT_TRUE(Json::parse(*line).value("message", "").starts_with("the audio system went away (")) << *line;
  EXPECT_EQ(exit_code(tap.wait(2s)), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerLoss,
    ::testing::Values(
        Loss{"pulseaudio_stopped", "audio-server.sh", "QUORNVALE_AUDIO_DIR", "PULSE_SERVER", "server.pid", SIGTERM},
        Loss{"pulseaudio_killed", "audio-server.sh", "QUORNVALE_AUDIO_DIR", "PULSE_SERVER", "server.pid", SIGKILL},
        Loss{"pipewire_pulse_stopped", "pipewire-server.sh", "QUORNVALE_PIPEWIRE_DIR",
             "QUORNVALE_PIPEWIRE_PULSE_SERVER", "pipewire-pulse.pid", SIGTERM},
        Loss{"pipewire_pulse_killed", "pipewire-server.sh", "QUORNVALE_PIPEWIRE_DIR",
             "QUORNVALE_PIPEWIRE_PULSE_SERVER", "pipewire-pulse.pid", SIGKILL}),
    name_of);

}  // namespace
}  // namespace quornvale_tap::testing
