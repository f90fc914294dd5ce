#pragma once

#include "error.hpp"

#include <string>
#include <string_view>

// The messages of the page's script bridge: one JSON text {"cmd": name, "args": object} per call,
// answered by one JSON text {"ok": result} or {"error": text}.
namespace quornvale_desktop_lib {

struct BridgeCall {
  std::string cmd;
  std::string args_json;  // "{}" when the page sent none
};

// Refuses messages over 1 MiB or nested deeper than 512 levels before reading them.
quornvale_core::Result<BridgeCall> parse_bridge_message(std::string_view text);

std::string bridge_reply(const quornvale_core::Result<std::string>& result);

}  // namespace quornvale_desktop_lib
