#pragma once

#include <string_view>

namespace quornvale_core::json {

// Whether the objects and arrays of a JSON text nest deeper than `deepest` (brackets inside
// strings do not count). Checked on the raw text before it is parsed, so that no reader
// recurses, or builds values, that deep.
bool nests_deeper_than(std::string_view text, int deepest);

}  // namespace quornvale_core::json
