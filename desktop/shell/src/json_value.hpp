#pragma once

#include "error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The page's command arguments as read from JSON. Unlike a map, an object keeps every member in
// order, so that a reader can refuse a key given twice.
namespace quornvale_desktop_lib::json_value {

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

struct Value {
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  const Object* object() const { return std::get_if<Object>(&data); }

  // The last member named `key`, or null when there is none or this is not an object.
  const Value* member(std::string_view key) const;

  // How an error text names this value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;
};

struct Member {
  std::string name;
  Value value;
};

// Texts longer than `kMaxBytes` or nested deeper than `kMaxDepth` are refused: the bridge reads
// what the page sends, and a tree that deep would take the stack with it when it is destroyed.
inline constexpr std::size_t kMaxBytes = 1 << 20;
inline constexpr std::size_t kMaxDepth = 128;

quornvale_core::Result<Value> parse(std::string_view text);

// "invalid type: {found}, expected {wanted}".
quornvale_core::Error invalid_type(const Value& found, std::string_view wanted);

}  // namespace quornvale_desktop_lib::json_value
