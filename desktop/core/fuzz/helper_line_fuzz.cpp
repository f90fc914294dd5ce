// The tap program's status lines as the desktop side reads them: any text is a line or none,
// and what is read is valid UTF-8.
#include "capture/helper_line.hpp"
#include "json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto line = quornvale_core::capture::sidecar::HelperLine::parse(text);
  if (line && (!quornvale_core::json::is_valid_utf8(line->event) || !quornvale_core::json::is_valid_utf8(line->message))) {
    __builtin_trap();
  }
  return 0;
}
