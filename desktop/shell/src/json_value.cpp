/*
 * Turns JSON text into a Value tree and words the errors about values of the wrong type. parse
 * runs nlohmann's SAX parser, whose events drive Builder: a scalar is placed at once, a container
 * waits on a stack until it ends, and the outermost value lands in root. nlohmann's own tree is
 * bypassed because its objects hold one value per key, while here repeated keys survive in order.
 */
#include "json_value.hpp"

#include "json.hpp"

#include <nlohmann/json.hpp>

namespace quornvale_desktop_lib::json_value {
namespace {

using quornvale_core::Error;

// Builds a Value tree from nlohmann's SAX events, keeping duplicate keys.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value{nullptr}); }
  bool boolean(bool v) override { return put(Value{v}); }
  // nlohmann reports -5 here but 5 through number_unsigned, so a reader of integers has to look at
  // both alternatives.
  bool number_integer(number_integer_t v) override { return put(Value{static_cast<std::int64_t>(v)}); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value{static_cast<std::uint64_t>(v)}); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value{v}); }
  bool string(string_t& v) override { return put(Value{std::move(v)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value{Object{}}); }
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value{Array{}}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  Value root;
  std::string error_;

 private:
  // Places a finished value in the innermost open container, or in root when none is open. For
  // {"a":[1]}, the 1 joins the array, and the array goes under "a" once it closes.
  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (auto* object = std::get_if<Object>(&stack_.back().data)) {
      // The newest key is this value's: keys of enclosing objects wait below it until their own
      // values are complete.
      object->push_back({std::move(keys_.back()), std::move(v)});
      keys_.pop_back();
    } else {
      std::get<Array>(stack_.back().data).push_back(std::move(v));
    }
    return true;
  }
  bool open(Value container) {
    // With 128 containers open the next one is refused, and returning false stops the parser.
    if (stack_.size() == kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(std::move(container));
    return true;
  }
  bool close() {
    // Popped before put, which would otherwise take the container for its own parent.
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }

  std::vector<Value> stack_;
  std::vector<std::string> keys_;
};

std::string shortest(double v) {
  quornvale_core::json::Writer w;
  w.f64(v);
  return w.take();
}

}  // namespace

const Value* Value::member(std::string_view key) const {
  const auto* members = object();
  if (!members) return nullptr;
  const Value* found = nullptr;
  for (const auto& [name, value] : *members) {
    // The search runs on after a match, so {"a":1,"a":2} yields 2.
    if (name == key) found = &value;
  }
  return found;
}

std::string Value::describe() const {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool v) const { return std::string("boolean `") + (v ? "true" : "false") + "`"; }
    std::string operator()(std::int64_t v) const { return "integer `" + std::to_string(v) + "`"; }
    std::string operator()(std::uint64_t v) const { return "integer `" + std::to_string(v) + "`"; }
    std::string operator()(double v) const { return "floating point `" + shortest(v) + "`"; }
    // dump adds the quotes and escapes control characters, so a line break in the string cannot
    // split the message.
    std::string operator()(const std::string& v) const { return "string " + nlohmann::json(v).dump(); }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Describe{}, data);
}

quornvale_core::Result<Value> parse(std::string_view text) {
  if (text.size() > kMaxBytes) return Error("input larger than " + std::to_string(kMaxBytes) + " bytes");
  Builder builder;
  // The last two arguments refuse anything but whitespace after the value, and comments.
  if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false)) {
    return Error(builder.error_.empty() ? "invalid JSON" : builder.error_);
  }
  return std::move(builder.root);
}

Error invalid_type(const Value& found, std::string_view wanted) {
  return Error("invalid type: " + found.describe() + ", expected " + std::string(wanted));
}

}  // namespace quornvale_desktop_lib::json_value
