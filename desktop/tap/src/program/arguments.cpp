/*
 * Turns the arguments into Options, or into a UsageError for an unknown flag or a missing value.
 * Malformed numbers are no error: a pid list drops them, and --exclude-self falls back to 0. A
 * repeated flag that takes a value replaces the earlier one.
 */
#include "program/arguments.hpp"

#include <charconv>

namespace quornvale_tap::program {

std::optional<std::int32_t> parse_number(std::string_view text) {
  // from_chars takes a leading '-' but not a '+'.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Otherwise "+-5" would pass as -5 once the plus is gone.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing `end` refuses trailing characters, as in "12x"; `error` covers empty text and
  // overflow.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::int32_t> parse_pid_list(std::string_view text) {
  std::vector<std::int32_t> pids;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, npos as the length takes all the rest. "12,,x,7" gives 12 and 7.
    if (auto pid = parse_number(text.substr(0, comma))) pids.push_back(*pid);
    if (comma == std::string_view::npos) return pids;
    text.remove_prefix(comma + 1);
  }
}

std::variant<Options, UsageError> read_arguments(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--global") {
      options.global = true;
    } else if (arg == "--pids" || arg == "--exclude-self") {
      if (i + 1 == args.size()) return UsageError{std::string(arg) + " needs a value"};
      const std::string_view value = args[++i];
      if (arg == "--pids") {
        options.pids = parse_pid_list(value);
      } else {
        options.exclude_self = parse_number(value).value_or(0);
      }
    } else {
      return UsageError{"unknown argument " + std::string(arg)};
    }
  }
  return options;
}

}  // namespace quornvale_tap::program
