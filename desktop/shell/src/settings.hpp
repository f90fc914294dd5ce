#pragma once

#include "error.hpp"

#include <string_view>

namespace quornvale_desktop_lib {

// Opens the Microphone ("microphone") or Audio Capture ("audio_capture") privacy pane: its URL
// is handed to the desktop's opener ("xdg-open", found on the search path, with the URL as its
// only argument and no shell). An opener that ends at once with a failure (nothing on this
// desktop opens such a URL) is an error; one that is still running a few seconds later is
// taken to have opened it. Blocks the caller meanwhile.
quornvale_core::Result<void> open_system_settings(std::string_view pane);

}  // namespace quornvale_desktop_lib
