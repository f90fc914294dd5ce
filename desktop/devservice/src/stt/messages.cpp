/*
 * Turns one track event, or the closing figures of a stream, into one JSON object as text. The
 * event's kind picks the shape: speech starts and utterance ends are written on the spot, while
 * interim and final texts go through a shared builder that also spreads their words over time.
 * Helpers append to the caller's Writer, so their calls must stand where the fields belong, inside
 * an object that the caller opened and closes. Nothing is kept between calls.
 */
#include "stt/messages.hpp"

#include <cctype>

#include "json.hpp"

namespace quornvale_devservice::stt {
namespace {

using quornvale_core::json::Writer;

constexpr std::uint64_t kChannels = 2;

// The pair is the side's number and the channel count: [0,2] for `me`, [1,2] for `them`. The
// number is the enum's own value, so reordering `Side` would change what clients receive.
void channel_list(Writer& w, std::string_view key, Side side) {
  w.key(key).begin_array().u64(static_cast<std::uint64_t>(side)).u64(kChannels).end_array();
}

// "Don't," becomes "don't", and a token of punctuation alone becomes an empty word. Bytes from
// 0x80 up are kept so that UTF-8 letters of several bytes stay whole. The casts are needed because
// isalnum and tolower are undefined for negative values.
std::string bare_word(std::string_view token) {
  std::string word;
  for (const char c : token) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'' || static_cast<unsigned char>(c) >= 0x80) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return word;
}

// The words of a text, spread evenly over its time.
void words(Writer& w, const std::string& text, double start, double end) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const auto first = text.find_first_not_of(' ', i);
    if (first == std::string::npos) break;
    // The last token has no space after it: find then gives npos, which min turns into the end of
    // the text.
    const auto last = std::min(text.find(' ', first), text.size());
    tokens.emplace_back(text.data() + first, last - first);
    i = last;
  }
  // Four words from 2.0 to 4.0 s get 0.5 s each, the third running from 3.0 to 3.5. An empty text
  // would divide by zero; it gives an empty array instead.
  const double each = tokens.empty() ? 0 : (end - start) / static_cast<double>(tokens.size());
  w.key("words").begin_array();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    w.begin_object()
        .field("word", bare_word(tokens[i]))
        .key("start")
        .f64(start + each * static_cast<double>(i))
        .key("end")
        .f64(start + each * static_cast<double>(i + 1))
        .field("punctuated_word", tokens[i])
        .end_object();
  }
  w.end_array();
}

void model_info(Writer& w, const ModelInfo& model) {
  w.key("model_info")
      .begin_object()
      .field("name", model.name)
      .field("version", model.version)
      .field("arch", "quornvale-devservice")
      .end_object();
}

std::string results(const TrackEvent& event, Side side, const std::string& request_id, const ModelInfo& model) {
  const bool is_final = event.kind == TrackEvent::Kind::final;
  Writer w;
  w.begin_object().field("type", "Results");
  channel_list(w, "channel_index", side);
  w.key("duration")
      .f64(event.end - event.start)
      .key("start")
      .f64(event.start)
      .key("is_final")
      .boolean(is_final)
      .key("speech_final")
      .boolean(event.speech_final)
      .key("from_finalize")
      .boolean(event.from_finalize);
  w.key("channel").begin_object().key("alternatives").begin_array().begin_object().field("transcript", event.text);
  words(w, event.text, event.start, event.end);
  w.end_object().end_array().end_object();
  w.key("metadata").begin_object().field("request_id", request_id);
  model_info(w, model);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace

std::string event_message(const TrackEvent& event, Side side, const std::string& request_id, const ModelInfo& model) {
  Writer w;
  switch (event.kind) {
    case TrackEvent::Kind::speech_started:
      w.begin_object().field("type", "SpeechStarted");
      channel_list(w, "channel", side);
      w.key("timestamp").f64(event.start).end_object();
      return w.take();
    case TrackEvent::Kind::utterance_end:
      w.begin_object().field("type", "UtteranceEnd");
      channel_list(w, "channel", side);
      w.key("last_word_end").f64(event.end).end_object();
      return w.take();
    // Both kinds share one shape and differ there in `is_final`.
    case TrackEvent::Kind::interim:
    case TrackEvent::Kind::final:
      break;
  }
  return results(event, side, request_id, model);
}

std::string metadata_message(const std::string& request_id, double duration, const ModelInfo& model) {
  Writer w;
  w.begin_object()
      .field("type", "Metadata")
      .field("request_id", request_id)
      .key("duration")
      .f64(duration)
      .key("channels")
      .u64(kChannels);
  model_info(w, model);
  w.end_object();
  return w.take();
}

std::string error_message(std::string_view description) {
  Writer w;
  w.begin_object().field("type", "Error").field("description", description).end_object();
  return w.take();
}

}  // namespace quornvale_devservice::stt
