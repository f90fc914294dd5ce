/*
 * Scans the text once, counting open brackets, and stops at the first that exceeds the limit;
 * whether brackets match is not checked.
 */
#include "json_nesting.hpp"

namespace quornvale_core::json {

bool nests_deeper_than(std::string_view text, int deepest) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace quornvale_core::json
