#include "json_sax.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace quornvale_core::json::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that may continue a number once it has begun.
bool in_number(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether `token` is a number as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < token.size() && is_digit(token[at])) ++at;
    return at > from;
  };
  if (at < token.size() && token[at] == '-') ++at;
  if (at < token.size() && token[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < token.size() && token[at] == '.') {
    ++at;
    if (!digits()) return false;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == token.size();
}

// Whether a JSON number is too large for a 64-bit float. from_chars tells out of range; the
// power of ten of its first significant digit tells too large (at or above 1) from too small.
bool overflows(std::string_view token) {
  double value;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc::result_out_of_range) {
    return false;
  }
  const std::size_t mark = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, mark);
  long power = 0;
  if (mark != std::string_view::npos) {
    std::string_view exponent = token.substr(mark + 1);
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    for (const char c : exponent) power = std::min(power * 10 + (c - '0'), 1'000'000'000L);
    if (negative) power = -power;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // An out-of-range number has a significant digit.
  power += first < point ? static_cast<long>(point - first - 1) : -static_cast<long>(first - point);
  return power >= 0;
}

}  // namespace

Overflows find_overflows(std::string_view text) {
  Overflows found;
  std::size_t numbers = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {  // a string, passed over with its escapes
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
      ++at;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < text.size() && in_number(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    if (is_json_number(token) && overflows(token)) {
      if (found.tamed.empty()) found.tamed = text;
      // Same length, so that the parser's positions stay those of the text.
      found.tamed[at] = '0';
      std::fill(found.tamed.begin() + static_cast<std::ptrdiff_t>(at + 1),
                found.tamed.begin() + static_cast<std::ptrdiff_t>(end), ' ');
      found.numbers.push_back({numbers, token.front() == '-'});
    }
    ++numbers;
    at = end;
  }
  return found;
}

}  // namespace quornvale_core::json::detail
