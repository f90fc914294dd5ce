#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// Event-by-event reading of JSON from outside, for readers that skip the values of the keys they
// do not read. nlohmann's parser refuses the whole text at a number too large for a 64-bit float
// ("timestamp": 1e999), wherever it stands; here such a number reaches the handler as an
// infinite float instead, so that a reader that skips it goes on, and one that reads it can
// refuse it.
namespace quornvale_core::json {

namespace detail {

// The numbers of a JSON text that overflow a 64-bit float, found before parsing.
struct Overflows {
  // The text with each of them blanked to "0" and spaces; empty when there is none.
  std::string tamed;
  // Each one's place among all the numbers of the text (counted from 0), in order, and its sign.
  struct Number {
    std::size_t index;
    bool negative;
  };
  std::vector<Number> numbers;
};

Overflows find_overflows(std::string_view text);

// Passes every event on to `Handler`, and the tamed numbers as the infinities they stood for.
template <class Handler>
class InfiniteOverflows {
 public:
  using json = nlohmann::json;

  InfiniteOverflows(Handler& handler, const std::vector<Overflows::Number>& overflows)
      : handler_(handler), overflows_(overflows) {}

  bool null() { return handler_.null(); }
  bool boolean(bool value) { return handler_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return tamed() ? infinity() : handler_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) {
    return tamed() ? infinity() : handler_.number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return tamed() ? infinity() : handler_.number_float(value, text);
  }
  bool string(json::string_t& value) { return handler_.string(value); }
  bool binary(json::binary_t& value) { return handler_.binary(value); }
  bool start_object(std::size_t size) { return handler_.start_object(size); }
  bool key(json::string_t& name) { return handler_.key(name); }
  bool end_object() { return handler_.end_object(); }
  bool start_array(std::size_t size) { return handler_.start_array(size); }
  bool end_array() { return handler_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const json::exception& error) {
    return handler_.parse_error(position, token, error);
  }

 private:
  // Whether the number read now is one that was tamed.
  bool tamed() {
    const std::size_t index = seen_++;
    if (next_ == overflows_.size() || overflows_[next_].index != index) return false;
    negative_ = overflows_[next_++].negative;
    return true;
  }

  bool infinity() {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    return handler_.number_float(negative_ ? -kInfinity : kInfinity, kNoText);
  }

  inline static const json::string_t kNoText;
  Handler& handler_;
  const std::vector<Overflows::Number>& overflows_;
  std::size_t seen_ = 0;  // numbers read so far
  std::size_t next_ = 0;  // the next tamed number to come
  bool negative_ = false;
};

}  // namespace detail

// Parses `text` strictly as JSON, event by event, into `handler` (nlohmann's SAX interface).
// True when the whole text was read and the handler never stopped it.
template <class Handler>
bool sax_parse(std::string_view text, Handler& handler) {
  const auto overflows = detail::find_overflows(text);
  const std::string_view input = overflows.numbers.empty() ? text : std::string_view(overflows.tamed);
  detail::InfiniteOverflows<Handler> events(handler, overflows.numbers);
  return nlohmann::json::sax_parse(input, &events);
}

}  // namespace quornvale_core::json
