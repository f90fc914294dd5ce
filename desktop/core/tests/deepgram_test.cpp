/*
 * Feeds raw message texts to parse_message and compares the whole list of events it returns with
 * the expected list. The rows sit in one table that a single loop walks, and no row leaves state
 * behind for the next, so their order is free. In these rows a message gives one event or none:
 * text that is not JSON, an unknown kind or a bad field that the kind reads gives an empty list.
 * The top-level type picks the kind, and the kind decides which other keys are checked.
 */
#include "deepgram.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quornvale_core::deepgram {
namespace {

using types::Channel;
using types::TranscriptEvent;
using Final = TranscriptEvent::Final;
using Interim = TranscriptEvent::Interim;

// One row of the table. The two views point at string literals, which live for the whole program,
// so nothing here needs to own the text. Building a row from a temporary std::string would leave a
// view dangling by the time the loop reads it.
struct Case {
  std::string_view name;
  std::string_view message;
  // A list, not a single optional event, so that it compares directly with the result of
  // parse_message. An unexpected second event would fail the row just as a missing one does.
  std::vector<TranscriptEvent> expected;
};

// The expected value for messages that must give no event. Each row that uses it copies it into
// its own vector.
const std::vector<TranscriptEvent> kNothing;

// The rules for a result, as the rows pin them. The end time is start plus duration, with a
// missing value taken as zero: 1.5 and 0.75 give 2.25. The first alternative supplies the text,
// yet a later one without a transcript still voids the message. Blank text is dropped unless
// is_final and speech_final are both true, since that final still marks the end of speech. An
// absent or null channel, or an empty alternatives list, counts as blank text, while a channel
// object without alternatives is refused.
TEST(ParseMessage, Table) {
  // The first element of channel_index, or of the channel list in the other two kinds, selects the
  // side: 0 is mic, 1 is remote, and 2, 3 or -1 gives nothing. Later elements do not select but
  // must have the right type, so [0,2] passes and [0,"x"] fails. The key named channel is an
  // object in a result and a list elsewhere, and type may come last, so its shape can't be judged
  // before the kind is known. Skipped values must still be valid JSON: 1e999 passes as an unread
  // timestamp, 01e999 does not.
  const Case cases[] = {
      // Results: text, channel and times.
      {"final for the call audio, trimmed, first alternative",
       R"({"type":"Results","channel_index":[1,2],"is_final":true,"speech_final":false,"start":1.5,"duration":0.75,)"
       R"("channel":{"alternatives":[{"transcript":"  hello there "},{"transcript":"other"}]}})",
       {Final{Channel::remote, "hello there", 1.5, 2.25, false}}},
      {"interim",
       R"({"type":"Results","channel_index":[1,2],"is_final":false,"speech_final":false,"start":1.5,"duration":0.75,)"
       R"("channel":{"alternatives":[{"transcript":"  hello there "}]}})",
       {Interim{Channel::remote, "hello there"}}},
      {"Unicode white space is cut from the ends only",
       R"({"type":"Results","channel_index":[0],"channel":{"alternatives":[{"transcript":"\u00a0\u3000\u00e9t\u00e9  ok\u2029\t\u0085"}]}})",
       {Interim{Channel::mic, "\u00e9t\u00e9  ok"}}},
      {"a final without start and duration", R"({"type":"Results","channel_index":[0],"is_final":true,"channel":{"alternatives":[{"transcript":"hi"}]}})",
       {Final{Channel::mic, "hi", 0.0, 0.0, false}}},
      {"integer times", R"({"type":"Results","channel_index":[0],"is_final":true,"speech_final":true,"start":2,"duration":1,"channel":{"alternatives":[{"transcript":"hi"}]}})",
       {Final{Channel::mic, "hi", 2.0, 3.0, true}}},
      {"type after the fields it decides", R"({"channel":{"alternatives":[{"transcript":"hi"}]},"channel_index":[1],"type":"Results"})",
       {Interim{Channel::remote, "hi"}}},

      // Results: empty texts.
      {"blank final that ends speech", R"({"type":"Results","channel_index":[0],"is_final":true,"speech_final":true,"start":4,"duration":0.5,"channel":{"alternatives":[{"transcript":"  "}]}})",
       {Final{Channel::mic, "", 4.0, 4.5, true}}},
      {"blank final that does not end speech", R"({"type":"Results","channel_index":[0],"is_final":true,"speech_final":false,"channel":{"alternatives":[{"transcript":" "}]}})",
       kNothing},
      {"blank interim with speech_final", R"({"type":"Results","channel_index":[0],"is_final":false,"speech_final":true,"channel":{"alternatives":[{"transcript":""}]}})",
       kNothing},
      {"no channel", R"({"type":"Results","channel_index":[0],"is_final":true,"speech_final":true})",
       {Final{Channel::mic, "", 0.0, 0.0, true}}},
      {"channel null", R"({"type":"Results","channel_index":[0],"is_final":true,"speech_final":true,"channel":null})",
       {Final{Channel::mic, "", 0.0, 0.0, true}}},
      {"no alternatives in the list", R"({"type":"Results","channel_index":[1],"is_final":true,"speech_final":true,"channel":{"alternatives":[]}})",
       {Final{Channel::remote, "", 0.0, 0.0, true}}},

      // Results: the channel rule.
      {"empty channel_index", R"({"type":"Results","channel_index":[],"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"missing channel_index", R"({"type":"Results","channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"channel_index starting with 2", R"({"type":"Results","channel_index":[2,0],"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"channel_index -1", R"({"type":"Results","channel_index":[-1],"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"channel_index 1.0", R"({"type":"Results","channel_index":[1.0],"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"channel_index past 2^64-1", R"({"type":"Results","channel_index":[18446744073709551616],"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"a later bad channel_index element", R"({"type":"Results","channel_index":[0,"x"],"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},

      // Results: required keys and wrong types.
      {"channel without alternatives", R"({"type":"Results","channel_index":[0],"is_final":true,"speech_final":true,"channel":{"other":[]}})", kNothing},
      {"an alternative without transcript", R"({"type":"Results","channel_index":[0],"is_final":true,"speech_final":true,"channel":{"alternatives":[{"transcript":"a"},{"confidence":1}]}})", kNothing},
      {"is_final as a string", R"({"type":"Results","channel_index":[0],"is_final":"true","channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"start null", R"({"type":"Results","channel_index":[0],"start":null,"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"channel_index not a list", R"({"type":"Results","channel_index":0,"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"channel as a list", R"({"type":"Results","channel_index":[0],"channel":[0]})", kNothing},
      {"an alternative that is not an object", R"({"type":"Results","channel_index":[0],"channel":{"alternatives":["hi"]}})", kNothing},
      {"transcript not a string", R"({"type":"Results","channel_index":[0],"channel":{"alternatives":[{"transcript":1}]}})", kNothing},

      // Duplicate keys: fatal when the kind reads the key, ignored otherwise.
      {"is_final twice", R"({"type":"Results","channel_index":[0],"is_final":true,"is_final":true,"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"alternatives twice", R"({"type":"Results","channel_index":[0],"channel":{"alternatives":[],"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"transcript twice", R"({"type":"Results","channel_index":[0],"channel":{"alternatives":[{"transcript":"a","transcript":"b"}]}})", kNothing},
      {"unknown keys twice, at any depth",
       R"({"type":"Results","x":1,"x":[{"y":1,"y":2}],"channel_index":[0],"channel":{"z":0,"z":0,"alternatives":[{"transcript":"hi","words":[{"w":1,"w":2}]}]}})",
       {Interim{Channel::mic, "hi"}}},

      // UtteranceEnd and SpeechStarted.
      {"utterance end", R"({"type":"UtteranceEnd","channel":[0,2],"last_word_end":3.1})", {TranscriptEvent::UtteranceEnd{Channel::mic, 3.1}}},
      {"utterance end without last_word_end", R"({"type":"UtteranceEnd","channel":[1]})", {TranscriptEvent::UtteranceEnd{Channel::remote, 0.0}}},
      {"utterance end for channel 3", R"({"type":"UtteranceEnd","channel":[3],"last_word_end":1})", kNothing},
      {"utterance end with an empty channel", R"({"type":"UtteranceEnd","channel":[],"last_word_end":1})", kNothing},
      {"utterance end with a result's channel", R"({"type":"UtteranceEnd","channel":{"alternatives":[]},"last_word_end":1})", kNothing},
      {"utterance end with channel null", R"({"type":"UtteranceEnd","channel":null})", kNothing},
      {"speech started with extra keys", R"({"type":"SpeechStarted","channel":[1],"timestamp":2.5})", {TranscriptEvent::SpeechStarted{Channel::remote}}},
      {"keys the kind does not read, of any type", R"({"is_final":"yes","channel_index":"x","start":{},"type":"SpeechStarted","channel":[0]})",
       {TranscriptEvent::SpeechStarted{Channel::mic}}},
      {"speech started with a channel twice", R"({"type":"SpeechStarted","channel":[0],"channel":[0]})", kNothing},

      // Numbers too large for a 64-bit float: skipped where the kind does not read them,
      // refused where it does.
      {"speech started with a huge timestamp", R"({"type":"SpeechStarted","channel":[1],"timestamp":1e999})",
       {TranscriptEvent::SpeechStarted{Channel::remote}}},
      {"huge numbers at any depth of skipped keys",
       R"({"type":"Results","x":[-1e999,{"y":1e400}],"channel_index":[0],"channel":{"alternatives":[{"transcript":"hi","confidence":2e308}]}})",
       {Interim{Channel::mic, "hi"}}},
      {"a huge start", R"({"type":"Results","channel_index":[0],"start":1e999,"channel":{"alternatives":[{"transcript":"hi"}]}})", kNothing},
      {"a huge last_word_end", R"({"type":"UtteranceEnd","channel":[0],"last_word_end":-1e999})", kNothing},
      {"a huge channel number", R"({"type":"SpeechStarted","channel":[1e999]})", kNothing},
      {"a tiny start is zero", R"({"type":"Results","channel_index":[0],"is_final":true,"start":1e-999,"channel":{"alternatives":[{"transcript":"hi"}]}})",
       {Final{Channel::mic, "hi", 0.0, 0.0, false}}},
      {"a huge number in a string", R"({"type":"SpeechStarted","channel":[0],"note":"1e999 \" 1e999"})",
       {TranscriptEvent::SpeechStarted{Channel::mic}}},
      {"a huge number that is not JSON", R"({"type":"SpeechStarted","channel":[0],"timestamp":01e999})", kNothing},

      // What is never an event.
      {"metadata", R"({"type":"Metadata","request_id":"r","channels":2,"models":["m"],"models":1})", kNothing},
      {"an unknown type", R"({"type":"Warning","channel":[0]})", kNothing},
      {"type in other capitals", R"({"type":"speechstarted","channel":[0]})", kNothing},
      {"no type", R"({"channel":[0]})", kNothing},
      {"type not a string", R"({"type":1,"channel":[0]})", kNothing},
      {"type twice", R"({"type":"SpeechStarted","type":"SpeechStarted","channel":[0]})", kNothing},
      {"not JSON", "hello", kNothing},
      {"trailing text", R"({"type":"SpeechStarted","channel":[0]} x)", kNothing},
      {"an array", R"([{"type":"SpeechStarted","channel":[0]}])", kNothing},
      {"empty", "", kNothing},
  };
  // Taken by reference, because a copy of a row would also copy its vector of events.
  for (const auto& c : cases) {
    // EXPECT_EQ records a failure and carries on, so one run reports all the broken rows. They
    // share this one line, so the row name is streamed into the message to tell them apart.
    EXPECT_EQ(parse_message(c.message), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quornvale_core::deepgram
