// The JSON writer: whatever it is given, its output parses; a text that is valid UTF-8 reads
// back unchanged (any other has its bad bytes replaced); a finite float reads back bit for bit
// in its own width, and anything else is null.
#include "json.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

namespace json = quornvale_core::json;

template <class F>
void check_round_trip(F value, const std::string& written) {
  if (!std::isfinite(value)) {
    if (written != "null") __builtin_trap();
    return;
  }
  F read{};
  const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), read);
  if (error != std::errc{} || end != written.data() + written.size()) __builtin_trap();
  if (std::memcmp(&read, &value, sizeof value) != 0) __builtin_trap();
  if (!nlohmann::json::accept(written)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double wide = 0;
  float narrow = 0;
  if (size < sizeof wide + sizeof narrow) return 0;
  std::memcpy(&wide, data, sizeof wide);
  std::memcpy(&narrow, data + sizeof wide, sizeof narrow);
  const std::string_view text(reinterpret_cast<const char*>(data) + sizeof wide + sizeof narrow,
                              size - sizeof wide - sizeof narrow);

  json::Writer one_wide;
  one_wide.f64(wide);
  check_round_trip(wide, one_wide.str());
  json::Writer one_narrow;
  one_narrow.f32(narrow);
  check_round_trip(narrow, one_narrow.str());

  json::Writer w;
  w.begin_object().field("text", text).key("wide").f64(wide).key("narrow").f32(narrow).key("list").begin_array();
  w.string(text).u64(size).i64(-static_cast<std::int64_t>(size)).boolean(true).null().end_array().end_object();
  const auto parsed = nlohmann::json::parse(w.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) __builtin_trap();
  if (parsed["text"].get<std::string>() != json::to_valid_utf8(text)) __builtin_trap();
  return 0;
}
