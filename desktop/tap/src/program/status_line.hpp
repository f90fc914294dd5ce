#pragma once

#include <nlohmann/json.hpp>

namespace quornvale_tap::program {

// Writes `object` to `fd` as one compact JSON line with a single write. An object that cannot be
// serialised (text that is not valid UTF-8) is skipped. A closed reading end ends the process
// with status 0, as SIGPIPE would.
void write_status(int fd, const nlohmann::ordered_json& object);

}  // namespace quornvale_tap::program
