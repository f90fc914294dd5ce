#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quornvale_tap::program {

struct Options {
  std::vector<std::int32_t> pids;
  bool global = false;
  std::int32_t exclude_self = 0;
};

struct UsageError {
  std::string message;
};

// Reads the arguments after the program name, left to right; the first bad one ends the reading.
// A flag that takes a value takes the next argument unchanged, even one that begins with "--".
std::variant<Options, UsageError> read_arguments(std::span<const std::string_view> args);

// An optional sign followed by decimal digits and nothing else, within the 32-bit signed range.
std::optional<std::int32_t> parse_number(std::string_view text);

// The numbers among the comma-separated pieces, in order; every other piece is dropped.
std::vector<std::int32_t> parse_pid_list(std::string_view text);

}  // namespace quornvale_tap::program
