#include "capture/helper_line.hpp"

#include "json_sax.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace quornvale_core::capture::sidecar {
namespace {

using nlohmann::json;

// Reads one status line event by event, so that a key given twice is seen (a DOM keeps only one
// of them) and the values of other keys are passed over without being built.
class LineReader final : public nlohmann::json_sax<json> {
 public:
  std::optional<HelperLine> result() const {
    if (!event_) return std::nullopt;
    return HelperLine{*event_, message_.value_or("")};
  }

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(nullptr); }

  bool start_object(std::size_t) override {
    if (depth_ > 0 && !value(nullptr)) return false;
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!value(nullptr)) return false;
    ++depth_;
    return true;
  }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    if (!keys_.insert(name).second) return false;
    slot_ = name == "event" ? &event_ : name == "message" ? &message_ : nullptr;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value (a container's start included; `text` for strings). At the top it must be the
  // object itself; inside it, "event" and "message" take texts only.
  bool value(const std::string* text) {
    if (depth_ == 0) return false;
    if (depth_ > 1 || slot_ == nullptr) return true;
    if (text == nullptr) return false;
    *slot_ = *text;
    return true;
  }

  int depth_ = 0;
  std::set<std::string, std::less<>> keys_;  // keys of the outermost object
  std::optional<std::string>* slot_ = nullptr;  // what the current top-level key fills
  std::optional<std::string> event_;
  std::optional<std::string> message_;
};

}  // namespace

std::optional<HelperLine> HelperLine::parse(std::string_view line) {
  LineReader reader;
  if (!quornvale_core::json::sax_parse(line, reader)) return std::nullopt;
  return reader.result();
}

}  // namespace quornvale_core::capture::sidecar
