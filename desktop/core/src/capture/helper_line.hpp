#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quornvale_core::capture::sidecar {

// One status line of the tap program: a JSON object with a text "event" and, optionally, a text
// "message". Its other keys are skipped whatever they hold.
struct HelperLine {
  std::string event;
  std::string message;  // empty when the line has none

  // None for anything else: text that is not one JSON object, no "event", an "event" or
  // "message" that is not a text, or a key of the object given twice.
  static std::optional<HelperLine> parse(std::string_view line);

  bool operator==(const HelperLine&) const = default;
};

}  // namespace quornvale_core::capture::sidecar
