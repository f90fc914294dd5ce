#pragma once

#include <nlohmann/json.hpp>
#include <string>

// What the service remembers about a lead after a call: the call's final state boiled down to
// the `DealMemory` the pre-call screen shows.
namespace quornvale_devservice::web {

// The memory as JSON text; `next_step` is the last suggestion's next move (may be empty).
std::string memory_after_call(const nlohmann::ordered_json& state, const std::string& next_step);

}  // namespace quornvale_devservice::web
