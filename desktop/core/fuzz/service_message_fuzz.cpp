// The speech-to-text service's messages: any text gives at most one event, never a failure, and
// the event's JSON for the page parses.
#include "deepgram.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto events = quornvale_core::deepgram::parse_message(message);
  if (events.size() > 1) __builtin_trap();
  for (const auto& event : events) {
    if (!nlohmann::json::accept(quornvale_core::types::to_json(event))) __builtin_trap();
  }
  return 0;
}
