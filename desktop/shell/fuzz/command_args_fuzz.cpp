// The page's command arguments: any text is read into a value or refused with an error, and the
// argument records are read from any value (the call's whole object and its "args") without
// failing otherwise.
#include "args.hpp"
#include "json_value.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace quornvale_desktop_lib;

void read_records(const json_value::Value& value) {
  (void)read_start_args(value);
  (void)read_overlay_args(value);
  (void)value.describe();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json_value::parse(text);
  if (!value) {
    if (value.error().message().empty()) __builtin_trap();
    return 0;
  }
  read_records(*value);
  if (const auto* args = value->member("args")) read_records(*args);
  return 0;
}
