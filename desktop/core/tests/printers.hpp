#pragma once

#include "types.hpp"

#include <ostream>

// Lets GoogleTest show transcript events in their JSON form when an expectation fails.
namespace quornvale_core::types {

inline void PrintTo(const TranscriptEvent& event, std::ostream* os) { *os << to_json(event); }

}  // namespace quornvale_core::types
