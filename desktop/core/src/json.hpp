#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quornvale_core::json {

// A compact JSON writer for what the native code sends to the page. It exists because the
// number forms are part of the contract: 64-bit floats in their shortest round-trip form,
// 32-bit floats in theirs (0.1f is written 0.1), whole floats with ".0", exponents without
// padding (1e16, 1e-6), and non-finite as null. Keys are written in the order the caller gives
// them.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& f64(double value);
  Writer& f32(float value);
  Writer& u64(std::uint64_t value);
  Writer& i64(std::int64_t value);
  Writer& boolean(bool value);
  Writer& null();

  // Shorthands for one object member.
  Writer& field(std::string_view name, std::string_view text) { return key(name).string(text); }
  Writer& field(std::string_view name, const char* text) { return key(name).string(text); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// Appends `text` as a JSON string: standard escapes, non-ASCII written as UTF-8, and any byte
// sequence that is not UTF-8 replaced by U+FFFD so that the output is always valid JSON.
void append_string(std::string& out, std::string_view text);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace quornvale_core::json
