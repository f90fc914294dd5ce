/*
 * Turns parsed JSON values into the argument records of two commands, and a start result back into
 * JSON text. Both public readers give read_record a list of field names and a setter that picks,
 * by index, the member to fill and the reader for its value. The name list and the switch cases
 * must therefore agree in order, which is also the order of arguments sent as an array. The first
 * error ends the read and is returned instead of the record, so a half-filled record is not handed
 * out.
 */
#include "args.hpp"

#include "json.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace quornvale_desktop_lib {
namespace {

using json_value::Value;
using quornvale_core::Error;
using quornvale_core::Result;

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Result<std::string> read_string(const Value& v) {
  if (const auto* s = v.string()) return *s;
  return json_value::invalid_type(v, "a string");
}

// Accepts a number held as either integer kind, signed or unsigned. One held as a double is a type
// error, even if its value is whole.
Result<std::uint32_t> read_u32(const Value& v) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
    if (*u <= kMax) return static_cast<std::uint32_t>(*u);
  } else if (const auto* i = std::get_if<std::int64_t>(&v.data)) {
    if (*i >= 0 && static_cast<std::uint64_t>(*i) <= kMax) return static_cast<std::uint32_t>(*i);
  } else {
    return json_value::invalid_type(v, "u32");
  }
  // Only integers out of range get here, such as -1 or 4294967296, one past the maximum.
  return Error("invalid value: " + v.describe() + ", expected u32");
}

Result<std::vector<std::uint32_t>> read_pids(const Value& v) {
  const auto* items = v.array();
  if (!items) return json_value::invalid_type(v, "a sequence");
  std::vector<std::uint32_t> pids;
  // One bad item refuses the whole list. Order and duplicates are kept.
  for (const auto& item : *items) {
    auto pid = read_u32(item);
    if (!pid) return pid.take_error();
    pids.push_back(*pid);
  }
  return pids;
}

Result<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return s.take_error();
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<bool>> read_optional_bool(const Value& v) {
  if (v.is_null()) return std::optional<bool>{};
  if (const auto* b = std::get_if<bool>(&v.data)) return std::optional<bool>(*b);
  return json_value::invalid_type(v, "a boolean");
}

Result<std::optional<double>> read_optional_f64(const Value& v) {
  if (v.is_null()) return std::optional<double>{};
  if (const auto* d = std::get_if<double>(&v.data)) return std::optional<double>(*d);
  // Integers are accepted too, so a size needs no decimal point. Beyond 2^53 the conversion may
  // round.
  if (const auto* i = std::get_if<std::int64_t>(&v.data)) return std::optional<double>(static_cast<double>(*i));
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return std::optional<double>(static_cast<double>(*u));
  return json_value::invalid_type(v, "f64");
}

// Stores `read(value)` into `field`, or returns the reader's error.
template <class T, class Reader>
std::optional<Error> assign(T& field, const Value& value, Reader read) {
  auto got = read(value);
  // Returning before the move leaves the field at its earlier value when the read fails.
  if (!got) return got.take_error();
  field = std::move(*got);
  return std::nullopt;
}

// Reads a record whose fields are listed in order as (name, setter). Unknown keys are skipped,
// a known key given twice is refused, and an array stands for the fields in order.
template <std::size_t N, class Fields>
Result<void> read_record(const Value& value, const std::array<std::string_view, N>& names, Fields set,
                         std::string_view record_name, bool array_needs_all) {
  if (const auto* members = value.object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, field] : *members) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != names[i]) continue;
        // Tested before the setter runs, so a repeated key is reported as a duplicate even if its
        // second value has the wrong type.
        if (seen[i]) return Error("duplicate field `" + key + "`");
        seen[i] = true;
        if (auto error = set(i, field)) return std::move(*error);
      }
    }
    // Fields that were not named keep their defaults, so an empty object is accepted.
    return {};
  }
  if (const auto* items = value.array()) {
    if (items->size() > N) return invalid_length(items->size(), "fewer elements in array");
    // With three overlay fields, [true, 380] is refused here as length 2, while two items for the
    // start record pass and leave pids and mic_device at their defaults.
    if (array_needs_all && items->size() < N) {
      return invalid_length(items->size(), std::string(record_name) + " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (auto error = set(i, (*items)[i])) return std::move(*error);
    }
    return {};
  }
  return json_value::invalid_type(value, record_name);
}

}  // namespace

Result<StartArgs> read_start_args(const Value& value) {
  StartArgs args;
  static constexpr std::array<std::string_view, 4> kNames = {"stt_url", "stt_key", "pids", "mic_device"};
  auto read = read_record(
      value, kNames,
      [&](std::size_t i, const Value& field) -> std::optional<Error> {
        switch (i) {
          case 0: return assign(args.stt_url, field, read_string);
          case 1: return assign(args.stt_key, field, read_string);
          case 2: return assign(args.pids, field, read_pids);
          // The index stays below the number of names, so default means mic_device alone. A fifth
          // name without its own case would land here and overwrite it.
          default: return assign(args.mic_device, field, read_optional_string);
        }
      },
      "struct StartArgs", /*array_needs_all=*/false);
  if (!read) return read.take_error();
  return args;
}

Result<OverlayArgs> read_overlay_args(const Value& value) {
  OverlayArgs args;
  static constexpr std::array<std::string_view, 3> kNames = {"visible", "width", "height"};
  auto read = read_record(
      value, kNames,
      [&](std::size_t i, const Value& field) -> std::optional<Error> {
        switch (i) {
          case 0: return assign(args.visible, field, read_optional_bool);
          case 1: return assign(args.width, field, read_optional_f64);
          default: return assign(args.height, field, read_optional_f64);
        }
      },
      "struct OverlayArgs", /*array_needs_all=*/true);
  if (!read) return read.take_error();
  return args;
}

// All three keys are written whatever their values, in this order.
std::string to_json(const StartResult& result) {
  quornvale_core::json::Writer w;
  w.begin_object().field("mic", result.mic).field("remote", result.remote).key("transcribing").boolean(result.transcribing);
  w.end_object();
  return w.take();
}

}  // namespace quornvale_desktop_lib
