#include "deepgram.hpp"

#include "json_sax.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quornvale_core::deepgram {
namespace {

using types::Channel;
using types::TranscriptEvent;

// A known key's value. The default value stands for an absent key; `bad` marks a key given
// twice or holding a value of the wrong JSON type.
template <class T>
struct Field {
  T value{};
  bool bad = false;
};

// The first element of a list of channel numbers; none for an empty list.
using FirstIndex = std::optional<std::uint64_t>;

// What is kept of one message. "channel" is read both ways, as a result and as a list of
// channel numbers, because "type", which decides its meaning, may come after it.
struct Message {
  Field<std::optional<std::string>> type;
  Field<FirstIndex> channel_index;
  Field<bool> is_final;
  Field<bool> speech_final;
  Field<double> start;
  Field<double> duration;
  Field<double> last_word_end;
  Field<FirstIndex> channel_list;                // "channel" of UtteranceEnd and SpeechStarted
  Field<std::optional<std::string>> transcript;  // "channel" of Results: its first transcript
};

// Where the next value belongs.
enum class Slot {
  skip,
  type,
  channel_index,
  is_final,
  speech_final,
  start,
  duration,
  last_word_end,
  channel,
  alternatives,
  transcript,
  count
};

constexpr std::array<std::pair<std::string_view, Slot>, 8> kMessageKeys = {{
    {"type", Slot::type},
    {"channel_index", Slot::channel_index},
    {"is_final", Slot::is_final},
    {"speech_final", Slot::speech_final},
    {"start", Slot::start},
    {"duration", Slot::duration},
    {"last_word_end", Slot::last_word_end},
    {"channel", Slot::channel},
}};

Slot message_slot(std::string_view key) {
  for (const auto& [name, slot] : kMessageKeys) {
    if (name == key) return slot;
  }
  return Slot::skip;
}

// The container being read: the message itself, a list of channel numbers, the "channel"
// object of a result with its "alternatives" and their elements, or a value nobody reads.
enum class Scope { message, list, channel, alternatives, alternative, skipped };

struct Level {
  Scope scope;
  Slot slot = Slot::skip;              // objects: where the value after the last key belongs
  bool has_key = false;                // "channel" and alternatives: the required key was seen
  std::size_t count = 0;               // lists: elements so far
  bool first = false;                  // an alternative: the first of its list
  Field<FirstIndex>* list = nullptr;   // a list of channel numbers: the field it fills
};

using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view>;

// Seconds as a 64-bit float; none for anything else, a number too large for one included.
std::optional<double> number(const Scalar& value) {
  if (const auto* n = std::get_if<std::uint64_t>(&value)) return static_cast<double>(*n);
  if (const auto* n = std::get_if<std::int64_t>(&value)) return static_cast<double>(*n);
  if (const auto* n = std::get_if<double>(&value); n && std::isfinite(*n)) return *n;
  return std::nullopt;
}

template <class T, class V>
void store(Field<T>& field, const V* value) {
  if (value) {
    field.value = T(*value);
  } else {
    field.bad = true;
  }
}

// A nlohmann/json SAX handler that reads a message in one pass without building a tree, so
// that a key given twice is seen, and values under keys nobody reads are skipped whatever they
// hold. The parser reports a negative integer through number_integer and a non-negative one
// through number_unsigned; anything else numeric (1.0, 1e2, 2^64) is a float.
class Reader {
 public:
  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(std::int64_t value) { return scalar(value); }
  bool number_unsigned(std::uint64_t value) { return scalar(value); }
  bool number_float(double value, const std::string&) { return scalar(value); }
  bool string(std::string& value) { return scalar(std::string_view(value)); }
  bool binary(nlohmann::json::binary_t&) { return scalar(nullptr); }  // not produced by JSON text
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name);
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

  const Message& message() const { return message_; }

 private:
  bool scalar(const Scalar& value);
  bool open(bool object);
  bool close();
  Slot required_key(Level& level, bool matches, Slot slot);
  void wrong(Slot slot);

  std::vector<Level> levels_;
  std::array<bool, static_cast<std::size_t>(Slot::count)> seen_{};
  Message message_;
};

bool Reader::key(std::string& name) {
  Level& level = levels_.back();
  switch (level.scope) {
    case Scope::message:
      level.slot = message_slot(name);
      if (level.slot != Slot::skip && std::exchange(seen_[static_cast<std::size_t>(level.slot)], true)) {
        wrong(level.slot);
        level.slot = Slot::skip;
      }
      break;
    case Scope::channel:
      level.slot = required_key(level, name == "alternatives", Slot::alternatives);
      break;
    case Scope::alternative:
      level.slot = required_key(level, name == "transcript", Slot::transcript);
      break;
    default:
      break;
  }
  return true;
}

Slot Reader::required_key(Level& level, bool matches, Slot slot) {
  if (!matches) return Slot::skip;
  if (std::exchange(level.has_key, true)) {
    wrong(slot);
    return Slot::skip;
  }
  return slot;
}

bool Reader::scalar(const Scalar& value) {
  if (levels_.empty()) return false;  // a message is an object
  Level& level = levels_.back();
  switch (level.scope) {
    case Scope::skipped:
      return true;
    case Scope::list:
      if (const auto* index = std::get_if<std::uint64_t>(&value)) {
        if (level.count++ == 0) level.list->value = *index;
      } else {
        level.list->bad = true;
      }
      return true;
    case Scope::alternatives:  // an alternative must be an object
      wrong(Slot::transcript);
      return true;
    default:
      break;
  }
  const Slot slot = std::exchange(level.slot, Slot::skip);
  const auto* text = std::get_if<std::string_view>(&value);
  const auto* flag = std::get_if<bool>(&value);
  const auto seconds = number(value);
  switch (slot) {
    case Slot::skip: break;
    case Slot::type: store(message_.type, text); break;
    case Slot::is_final: store(message_.is_final, flag); break;
    case Slot::speech_final: store(message_.speech_final, flag); break;
    case Slot::start: store(message_.start, seconds ? &*seconds : nullptr); break;
    case Slot::duration: store(message_.duration, seconds ? &*seconds : nullptr); break;
    case Slot::last_word_end: store(message_.last_word_end, seconds ? &*seconds : nullptr); break;
    case Slot::channel:
      // null is an absent result (no text), but never a list of channel numbers.
      if (std::holds_alternative<std::nullptr_t>(value)) {
        message_.channel_list.bad = true;
      } else {
        wrong(slot);
      }
      break;
    case Slot::transcript:
      if (!text) {
        wrong(slot);
      } else if (level.first) {
        message_.transcript.value = std::string(*text);
      }
      break;
    default:  // a scalar where a list belongs
      wrong(slot);
      break;
  }
  return true;
}

bool Reader::open(bool object) {
  if (levels_.empty()) {
    levels_.push_back({object ? Scope::message : Scope::skipped});
    return object;  // a message is an object
  }
  Level& level = levels_.back();
  Level next{Scope::skipped};
  switch (level.scope) {
    case Scope::skipped:
      break;
    case Scope::list:
      level.list->bad = true;
      break;
    case Scope::alternatives:
      if (object) {
        next = {.scope = Scope::alternative, .first = level.count++ == 0};
      } else {
        wrong(Slot::transcript);
      }
      break;
    default: {
      const Slot slot = std::exchange(level.slot, Slot::skip);
      if (slot == Slot::channel_index && !object) {
        next = {.scope = Scope::list, .list = &message_.channel_index};
      } else if (slot == Slot::channel && !object) {
        next = {.scope = Scope::list, .list = &message_.channel_list};
        message_.transcript.bad = true;
      } else if (slot == Slot::channel && object) {
        next = {.scope = Scope::channel};
        message_.channel_list.bad = true;
      } else if (slot == Slot::alternatives && !object) {
        next = {.scope = Scope::alternatives};
      } else {
        wrong(slot);
      }
    }
  }
  levels_.push_back(next);
  return true;
}

bool Reader::close() {
  const Level done = levels_.back();
  levels_.pop_back();
  // A "channel" object needs "alternatives", and each alternative its "transcript".
  if ((done.scope == Scope::channel || done.scope == Scope::alternative) && !done.has_key) {
    message_.transcript.bad = true;
  }
  return true;
}

void Reader::wrong(Slot slot) {
  switch (slot) {
    case Slot::type: message_.type.bad = true; break;
    case Slot::channel_index: message_.channel_index.bad = true; break;
    case Slot::is_final: message_.is_final.bad = true; break;
    case Slot::speech_final: message_.speech_final.bad = true; break;
    case Slot::start: message_.start.bad = true; break;
    case Slot::duration: message_.duration.bad = true; break;
    case Slot::last_word_end: message_.last_word_end.bad = true; break;
    case Slot::channel:
      message_.channel_list.bad = true;
      message_.transcript.bad = true;
      break;
    case Slot::alternatives:
    case Slot::transcript: message_.transcript.bad = true; break;
    default: break;
  }
}

std::optional<Channel> channel_of(const FirstIndex& first) {
  if (first == 0u) return Channel::mic;
  if (first == 1u) return Channel::remote;
  return std::nullopt;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point whose first byte is at `at`, and its length in bytes (the parser has already
// checked that the text is UTF-8).
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {c, length};
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = code_point_at(text, 0);
    if (!is_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    const auto [c, length] = code_point_at(text, at);
    if (!is_white_space(c)) break;
    text.remove_suffix(text.size() - at);
  }
  return text;
}

std::vector<TranscriptEvent> results(const Message& m) {
  if (m.channel_index.bad || m.is_final.bad || m.speech_final.bad || m.start.bad || m.duration.bad ||
      m.transcript.bad) {
    return {};
  }
  const auto channel = channel_of(m.channel_index.value);
  if (!channel) return {};
  std::string text(trim_white_space(m.transcript.value.value_or("")));
  const double start = m.start.value;
  const double end = start + m.duration.value;
  if (!text.empty()) {
    if (m.is_final.value) return {TranscriptEvent::Final{*channel, std::move(text), start, end, m.speech_final.value}};
    return {TranscriptEvent::Interim{*channel, std::move(text)}};
  }
  // An empty final still marks the end of an utterance.
  if (m.is_final.value && m.speech_final.value) return {TranscriptEvent::Final{*channel, "", start, end, true}};
  return {};
}

}  // namespace

std::vector<TranscriptEvent> parse_message(std::string_view text) {
  Reader reader;
  if (!json::sax_parse(text, reader)) return {};
  const Message& m = reader.message();
  if (m.type.bad || !m.type.value) return {};
  const std::string& type = *m.type.value;
  if (type == "Results") return results(m);
  if (type == "UtteranceEnd") {
    const auto channel = channel_of(m.channel_list.value);
    if (m.channel_list.bad || m.last_word_end.bad || !channel) return {};
    return {TranscriptEvent::UtteranceEnd{*channel, m.last_word_end.value}};
  }
  if (type == "SpeechStarted") {
    const auto channel = channel_of(m.channel_list.value);
    if (m.channel_list.bad || !channel) return {};
    return {TranscriptEvent::SpeechStarted{*channel}};
  }
  return {};  // Metadata and every other kind
}

}  // namespace quornvale_core::deepgram
