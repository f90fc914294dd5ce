/*
 * Pins the exact JSON text that to_json gives for statuses, events, levels and channels. Whole
 * strings are compared, so key order, spacing and number form are part of what is checked, not
 * just the meaning. Numbers and string escapes are tested through a small enclosing value.
 */
#include "json.hpp"
#include "types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quornvale_core::types {
namespace {

using C = Channel;
using S = CaptureStatus;
using E = TranscriptEvent;

TEST(Json, CaptureStatusForms) {
  // The state key comes first and names the alternative held; the fields of that alternative
  // follow.
  const std::pair<CaptureStatus, std::string> cases[] = {
      {S::Idle{}, R"({"state":"idle"})"},
      {S::Starting{}, R"({"state":"starting"})"},
      {S::Running{"Microphone", "all system audio"}, R"({"state":"running","mic":"Microphone","remote":"all system audio"})"},
      {S::Degraded{"Microphone stopped: gone"}, R"({"state":"degraded","message":"Microphone stopped: gone"})"},
      {S::Reconnecting{1, "Transcription dropped. Reconnecting."},
       R"({"state":"reconnecting","attempt":1,"message":"Transcription dropped. Reconnecting."})"},
      {S::Stopped{"stopped"}, R"({"state":"stopped","reason":"stopped"})"},
      {S::Failed{"x"}, R"({"state":"failed","message":"x"})"},
  };
  for (const auto& [status, expected] : cases) EXPECT_EQ(to_json(status), expected);
}

TEST(Json, TranscriptEventForms) {
  const std::pair<TranscriptEvent, std::string> cases[] = {
      {E::Connected{}, R"({"kind":"connected"})"},
      {E::Interim{C::remote, "hello there"}, R"({"kind":"interim","channel":"remote","text":"hello there"})"},
      {E::Final{C::remote, "hello there", 1.5, 2.25, false},
       R"({"kind":"final","channel":"remote","text":"hello there","start":1.5,"end":2.25,"speech_final":false})"},
      {E::Final{C::mic, "", 0.0, 0.0, true},
       R"({"kind":"final","channel":"mic","text":"","start":0.0,"end":0.0,"speech_final":true})"},
      {E::UtteranceEnd{C::mic, 3.1}, R"({"kind":"utterance_end","channel":"mic","last_word_end":3.1})"},
      {E::SpeechStarted{C::remote}, R"({"kind":"speech_started","channel":"remote"})"},
      {E::Closed{""}, R"({"kind":"closed","reason":""})"},
      {E::Error{"boom"}, R"({"kind":"error","message":"boom"})"},
  };
  for (const auto& [event, expected] : cases) EXPECT_EQ(to_json(event), expected);
}

TEST(Json, NumberForms) {
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const auto inf = std::numeric_limits<double>::infinity();
  // Levels print with the shortest digits that identify the float: 0.1f gives 0.1, where widening
  // to double first would give 0.10000000149011612. Plain notation holds at 1e-6 and 1e12, and
  // exponents appear at 1e-7 and 1e13.
  const std::pair<Levels, std::string> levels[] = {
      {{0.0f, 0.0f}, R"({"mic":0.0,"remote":0.0})"},
      {{0.1f, 1.0f}, R"({"mic":0.1,"remote":1.0})"},
      {{0.4f, 0.25f}, R"({"mic":0.4,"remote":0.25})"},
      {{std::nanf(""), -std::numeric_limits<float>::infinity()}, R"({"mic":null,"remote":null})"},
      {{1e-4f, 0.00123f}, R"({"mic":0.0001,"remote":0.00123})"},
      {{1e-6f, 1e-7f}, R"({"mic":0.000001,"remote":1e-7})"},
      {{1e12f, 1e13f}, R"({"mic":1000000000000.0,"remote":1e13})"},
      {{1e-45f, 3.4028235e38f}, R"({"mic":1e-45,"remote":3.4028235e38})"},
  };
  for (const auto& [value, expected] : levels) EXPECT_EQ(to_json(value), expected);

  // Doubles switch notation at other points than floats: 1e-5 and 1e15 stay plain, 1e-6 and 1e16
  // take an exponent. Whole numbers in plain form keep a trailing .0, and negative zero keeps its
  // sign. JSON has no NaN or infinity, so both become null.
  const std::pair<double, std::string> doubles[] = {
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {1e300, "1e300"},
      {1e16, "1e16"},
      {-1.5e-7, "-1.5e-7"},
      {123456.0, "123456.0"},
      {1e-3, "0.001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1000.0, "1000.0"},
      {48000.0, "48000.0"},
      {1e15, "1000000000000000.0"},
      {12.345, "12.345"},
      {0.05, "0.05"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {nan, "null"},
      {inf, "null"},
  };
  for (const auto& [value, expected] : doubles) {
    // UtteranceEnd carries one double as its last field, so the expected number can be spliced in
    // before the closing brace.
    EXPECT_EQ(to_json(E::UtteranceEnd{C::mic, value}),
              R"({"kind":"utterance_end","channel":"mic","last_word_end":)" + expected + "}");
  }
}

TEST(Json, TextEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\nb\tc\\d", R"("a\nb\tc\\d")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"Grüße – 日本", "\"Grüße – 日本\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& [text, expected] : cases) {
    // The expected texts carry their own quotes, so none are added here.
    EXPECT_EQ(to_json(S::Stopped{text}), R"({"state":"stopped","reason":)" + expected + "}");
  }
}

TEST(Json, ChannelIsAString) {
  EXPECT_EQ(to_json(C::mic), R"("mic")");
  EXPECT_EQ(to_json(C::remote), R"("remote")");
}

}  // namespace
}  // namespace quornvale_core::types
