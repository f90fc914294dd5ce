/*
 * Checks how the arguments of the start and overlay commands are read from JSON, and how the start
 * result is written. Each table pairs a JSON text with the expected struct or the exact error
 * message, and the text is streamed into failures to identify the case. Messages are compared
 * whole, so rewording one in the reader breaks these tests.
 */
#include "args.hpp"

#include <gtest/gtest.h>

namespace quornvale_desktop_lib {
namespace {

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros work only in functions that return void.
json_value::Value parse(std::string_view text) {
  auto value = json_value::parse(text);
  EXPECT_TRUE(value) << text;
  return std::move(value).value();
}

TEST(StartArgs, ReadsObjectsAndArrays) {
  // Absent fields keep their defaults, and the unknown key "other" is ignored. Array elements fill
  // the fields by position, and a short array leaves the rest at their defaults; 4294967295 is the
  // largest process id that fits.
  const std::pair<std::string, StartArgs> cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"mic_device":null})", {}},
      {R"({"stt_url":"wss://x","stt_key":"k","pids":[4121,4133],"mic_device":"USB Mic","other":[1,{"a":2}]})",
       {"wss://x", "k", {4121, 4133}, "USB Mic"}},
      {R"({"pids":[]})", {}},
      {R"(["wss://x","k"])", {"wss://x", "k", {}, std::nullopt}},
      {R"(["","",[0,4294967295],null])", {"", "", {0, 4294967295u}, std::nullopt}},
  };
  for (const auto& [text, expected] : cases) {
    auto args = read_start_args(parse(text));
    // Must be fatal, since the next line dereferences the result.
    ASSERT_TRUE(args) << text << ": " << args.error().message();
    EXPECT_EQ(*args, expected) << text;
  }
}

TEST(StartArgs, RefusesMalformedValues) {
  // Null is refused for "pids" and "stt_url", though "mic_device" accepts it. An integer outside
  // the u32 range, such as -1 or 4294967296, is an invalid value, while 1.5 or "2" is an invalid
  // type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"pids":null})", "invalid type: null, expected a sequence"},
      {R"({"stt_url":null})", "invalid type: null, expected a string"},
      {R"({"stt_key":5})", "invalid type: integer `5`, expected a string"},
      {R"({"mic_device":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"pids":[1,"2"]})", "invalid type: string \"2\", expected u32"},
      {R"({"pids":[-1]})", "invalid value: integer `-1`, expected u32"},
      {R"({"pids":[4294967296]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"pids":[1.5]})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"pids":{}})", "invalid type: map, expected a sequence"},
      {R"({"stt_url":"a","stt_url":"b"})", "duplicate field `stt_url`"},
      {R"(["a","b",[],null,"extra"])", "invalid length 5, expected fewer elements in array"},
      {R"("wss://x")", "invalid type: string \"wss://x\", expected struct StartArgs"},
      {"null", "invalid type: null, expected struct StartArgs"},
      {"7", "invalid type: integer `7`, expected struct StartArgs"},
  };
  for (const auto& [text, message] : cases) {
    auto args = read_start_args(parse(text));
    ASSERT_FALSE(args) << text;
    EXPECT_EQ(args.error().message(), message) << text;
  }
}

TEST(OverlayArgs, ReadsAndRefuses) {
  // Whole numbers are accepted for the sizes, so 380 reads as 380.0, and null leaves a field unset
  // in both forms.
  const std::pair<std::string, OverlayArgs> good[] = {
      {"{}", {}},
      {R"({"visible":null})", {}},
      {R"({"visible":true,"width":380,"height":330.5,"x":1})", {true, 380.0, 330.5}},
      {R"([false,null,560])", {false, std::nullopt, 560.0}},
  };
  for (const auto& [text, expected] : good) {
    auto args = read_overlay_args(parse(text));
    ASSERT_TRUE(args) << text << ": " << args.error().message();
    EXPECT_EQ(*args, expected) << text;
  }
  // Unlike the start arguments, a short array is refused: two elements fail here, and four fail
  // with a different message.
  const std::pair<std::string, std::string> bad[] = {
      {R"([true,380])", "invalid length 2, expected struct OverlayArgs with 3 elements"},
      {R"([true,380,330,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"width":"wide"})", "invalid type: string \"wide\", expected f64"},
      {R"({"visible":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"height":1,"height":2})", "duplicate field `height`"},
      {R"(true)", "invalid type: boolean `true`, expected struct OverlayArgs"},
  };
  for (const auto& [text, message] : bad) {
    auto args = read_overlay_args(parse(text));
    ASSERT_FALSE(args) << text;
    EXPECT_EQ(args.error().message(), message) << text;
  }
}

TEST(StartResult, WritesItsKeysInOrder) {
  // Compares the text itself, so key order and the absence of spaces count.
  EXPECT_EQ(to_json(StartResult{"Microphone", "app audio (3 processes)", true}),
            R"x({"mic":"Microphone","remote":"app audio (3 processes)","transcribing":true})x");
}

}  // namespace
}  // namespace quornvale_desktop_lib
