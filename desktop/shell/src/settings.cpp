#include "settings.hpp"

#include "helper_program.hpp"
#include "platform/child_process.hpp"

#include <string>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMicrophonePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr std::string_view kAudioCapturePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";
// An opener that finds nothing ends at once; one still running after this has found a program
// and waits for it.
constexpr auto kOpenerVerdict = 5s;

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
  auto opened = run_helper({"xdg-open", url}, kOpenerVerdict, HelperOutput::inherit);
  if (!opened) return opened.take_error();
  if (*opened && (*opened)->status != 0) {
    return quornvale_core::Error("this desktop has nothing that opens the settings pane (xdg-open " +
                                 quornvale_core::platform::describe_exit((*opened)->status) + ")");
  }
  return {};
}

}  // namespace quornvale_desktop_lib
