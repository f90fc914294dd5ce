#include "settings.hpp"

#include "files.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

extern char** environ;

namespace quornvale_desktop_lib {
namespace {

constexpr std::string_view kMicrophonePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr std::string_view kAudioCapturePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";

}  // namespace

quornvale_core::Result<void> open_system_settings(std::string_view pane) {
  std::string url;
  if (pane == "microphone") {
    url = kMicrophonePane;
  } else if (pane == "audio_capture") {
    url = kAudioCapturePane;
  } else {
    return quornvale_core::Error("unknown settings pane");
  }
  std::string program = "xdg-open";
  char* argv[] = {program.data(), url.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); error != 0) {
    return quornvale_core::Error(os_error_text(error));
  }
  // Nobody waits for the opener's result, but its exit must still be collected.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace quornvale_desktop_lib
