#pragma once

#include <string_view>

namespace quornvale_desktop_lib {

// The application shell as the commands and the capture bridge see it: no window toolkit
// types, only what they ask of it.
//
// Thread safety: `emit` may be called from any thread.
class App {
 public:
  virtual ~App() = default;

  // Sends an event with its JSON payload to every window. Failures stay inside the shell:
  // callers carry on whether or not anybody received it.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace quornvale_desktop_lib
