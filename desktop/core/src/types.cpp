/*
 * Turns the capture core's values into JSON text for the page. Each `to_json` fills a writer of
 * its own and takes the finished string from it, so calls share no state. Status and event are
 * variants: `std::visit` picks the lambda for the alternative held, which writes its tag and
 * fields between the shared `begin_object` and `end_object`. No lambda is a catch-all, so an
 * alternative added to either variant does not compile until it gets its own.
 */
#include "types.hpp"

#include "json.hpp"

namespace quornvale_core::types {
namespace {

// Joins several lambdas into one visitor. The using-declaration puts their call operators into one
// overload set; without it, a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Any value other than `mic` reads as "remote".
std::string_view channel_name(Channel channel) { return channel == Channel::mic ? "mic" : "remote"; }

// Gives a bare JSON string, not an object.
std::string to_json(Channel channel) {
  json::Writer w;
  w.string(channel_name(channel));
  return w.take();
}

std::string to_json(const Levels& levels) {
  json::Writer w;
  w.begin_object().key("mic").f32(levels.mic).key("remote").f32(levels.remote).end_object();
  return w.take();
}

std::string to_json(const CaptureStatus& status) {
  using S = CaptureStatus;
  json::Writer w;
  w.begin_object();
  std::visit(Overloaded{
                 [&](const S::Idle&) { w.field("state", "idle"); },
                 [&](const S::Starting&) { w.field("state", "starting"); },
                 [&](const S::Running& s) {
                   w.field("state", "running").field("mic", s.mic).field("remote", s.remote);
                 },
                 [&](const S::Degraded& s) { w.field("state", "degraded").field("message", s.message); },
                 [&](const S::Reconnecting& s) {
                   // The keys come out in call order: attempt 2 with message "x" gives
                   // {"state":"reconnecting","attempt":2,"message":"x"}.
                   w.field("state", "reconnecting").key("attempt").u64(s.attempt).field("message", s.message);
                 },
                 [&](const S::Stopped& s) { w.field("state", "stopped").field("reason", s.reason); },
                 [&](const S::Failed& s) { w.field("state", "failed").field("message", s.message); },
             },
             status.value);
  w.end_object();
  return w.take();
}

std::string to_json(const TranscriptEvent& event) {
  using E = TranscriptEvent;
  json::Writer w;
  w.begin_object();
  std::visit(Overloaded{
                 [&](const E::Connected&) { w.field("kind", "connected"); },
                 [&](const E::Interim& e) {
                   w.field("kind", "interim").field("channel", channel_name(e.channel)).field("text", e.text);
                 },
                 [&](const E::Final& e) {
                   // The channel goes out by name, not by its number, and both times stay doubles
                   // in seconds.
                   w.field("kind", "final")
                       .field("channel", channel_name(e.channel))
                       .field("text", e.text)
                       .key("start")
                       .f64(e.start)
                       .key("end")
                       .f64(e.end)
                       .key("speech_final")
                       .boolean(e.speech_final);
                 },
                 [&](const E::UtteranceEnd& e) {
                   w.field("kind", "utterance_end")
                       .field("channel", channel_name(e.channel))
                       .key("last_word_end")
                       .f64(e.last_word_end);
                 },
                 [&](const E::SpeechStarted& e) {
                   w.field("kind", "speech_started").field("channel", channel_name(e.channel));
                 },
                 [&](const E::Closed& e) { w.field("kind", "closed").field("reason", e.reason); },
                 [&](const E::Error& e) { w.field("kind", "error").field("message", e.message); },
             },
             event.value);
  w.end_object();
  return w.take();
}

}  // namespace quornvale_core::types
