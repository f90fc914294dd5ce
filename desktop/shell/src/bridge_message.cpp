/*
 * Turns a page's message into a command name with its raw argument text, and an outcome into the
 * reply text. Parsing checks size, nesting and syntax first, because the scanner that then cuts
 * the top-level object into members does no checking of its own. Members are views into the
 * message until the chosen arguments are copied into the call.
 */
#include "bridge_message.hpp"

#include "json.hpp"
#include "json_nesting.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace quornvale_desktop_lib {
namespace {

using quornvale_core::Error;

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kMaxDepth = 512;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the JSON value that starts at `i` in a text already known to be valid JSON.
std::size_t skip_value(std::string_view text, std::size_t i) {
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
      // This bracket closes the enclosing object after a bare value, so it is left out: in
      // {"a":1}, scanning from index 5 returns 6.
      if (depth < 0) return i;
    } else if (depth == 0 && (c == ',' || is_space(c))) {
      return i;
    }
  }
  return i;
}

// The raw text of every member of the top-level object, keys decoded, in order. The arguments are
// handed on as they came, so that their reader still sees a key given twice.
std::vector<std::pair<std::string, std::string_view>> members(std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> found;
  // The caller has made sure that the first character after any blanks is this brace.
  std::size_t i = text.find('{') + 1;
  for (;;) {
    while (i < text.size() && (is_space(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size() || text[i] == '}') return found;
    const std::size_t key_end = skip_value(text, i);
    auto key = nlohmann::json::parse(text.substr(i, key_end - i)).get<std::string>();
    // Only blanks can stand between a key and its colon, so the first colon found is the
    // separator, even when the key itself contains one.
    i = text.find(':', key_end) + 1;
    while (is_space(text[i])) ++i;
    const std::size_t value_end = skip_value(text, i);
    found.emplace_back(std::move(key), text.substr(i, value_end - i));
    i = value_end;
  }
}

}  // namespace

quornvale_core::Result<BridgeCall> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxMessage) return Error("bridge message too large");
  if (quornvale_core::json::nests_deeper_than(text, kMaxDepth)) return Error("bridge message nested too deep");
  if (!nlohmann::json::accept(text)) return Error("bridge message is not JSON");
  // Blank text has already failed as JSON, so `start` is a valid index.
  const auto start = text.find_first_not_of(" \t\n\r");
  if (text[start] != '{') return Error("bridge message is not a JSON object");
  std::optional<std::string> cmd;
  std::string_view args = "{}";
  for (const auto& [key, value] : members(text)) {
    if (key == "cmd") {
      const auto name = nlohmann::json::parse(value);
      // The last cmd wins, and one that is not a string clears an earlier name.
      cmd = name.is_string() ? std::optional(name.get<std::string>()) : std::nullopt;
    } else if (key == "args" && value != "null") {
      args = value;
    }
  }
  if (!cmd) return Error("bridge message has no command name");
  return BridgeCall{std::move(*cmd), std::string(args)};
}

std::string bridge_reply(const quornvale_core::Result<std::string>& result) {
  std::string out = result ? "{\"ok\":" : "{\"error\":";
  if (result) {
    // Inserted unquoted, so a result must already be JSON text: null gives {"ok":null}.
    out += *result;
  } else {
    quornvale_core::json::append_string(out, result.error().message());
  }
  out += '}';
  return out;
}

}  // namespace quornvale_desktop_lib
