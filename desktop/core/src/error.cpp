/*
 * Keeps an error's lines outermost first, so "cause" wrapped in "start" gives the chain "start:
 * cause".
 */
#include "error.hpp"

namespace quornvale_core {

Error Error::with_context(std::string line) && {
  lines_.insert(lines_.begin(), std::move(line));
  return std::move(*this);
}

std::string Error::chain() const {
  std::string out;
  for (const auto& line : lines_) {
    if (!out.empty()) out += ": ";
    out += line;
  }
  return out;
}

}  // namespace quornvale_core
