#pragma once

#include "error.hpp"
#include "json.hpp"

#include <string>
#include <string_view>
#include <vector>

// The JSON texts with which commands, shell operations and events answer the page.
namespace quornvale_desktop_lib {

inline std::string json_string(std::string_view text) {
  std::string out;
  quornvale_core::json::append_string(out, text);
  return out;
}

inline std::string json_strings(const std::vector<std::string>& texts) {
  quornvale_core::json::Writer w;
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
  return w.take();
}

// An empty success is null to the page.
inline quornvale_core::Result<std::string> null_or(quornvale_core::Result<void> done) {
  if (!done) return done.take_error();
  return std::string("null");
}

}  // namespace quornvale_desktop_lib
