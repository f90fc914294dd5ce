// The speech-to-text stream's logic without a socket: the script file, the messages, the
// control messages, and PocketSphinx on a spoken phrase.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "audio_fixture.hpp"
#include "stt/script_engine.hpp"
#include "stt/sphinx_engine.hpp"
#include "stt/stream.hpp"

namespace quornvale_devservice::stt {
namespace {

using namespace quornvale_devservice::testing;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(Script, ReadsTheLinesOfEachSide) {
  // Only the first colon splits a line, so "Ten: or more" stays in the words, and +300 becomes a
  // 300 ms hold. Comments, blank lines, the side's case, outer spaces and the final \r leave no
  // trace.
  const auto script =
      parse_script("# a call\n\nThem: Hello there.\n  me:   Hi!  \nTHEM+300: How much? Ten: or more\r\n");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->them, (std::vector<ScriptLine>{{"Hello there."}, {"How much? Ten: or more", 300ms}}));
  EXPECT_EQ(script->me, std::vector<ScriptLine>{{"Hi!"}});
}

TEST(Script, RefusesLinesWithoutASide) {
  // Each case pins the whole message. One bad line refuses the script even after a good one,
  // "themselves" shows that a side must match in full, and 10001 is the first hold past the upper
  // limit.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"them: fine\nprospect: no side\n", "line 2 starts with neither \"me:\" nor \"them:\""},
      {"me:\n", "line 1 has no words"},
      {"themselves: no\n", "line 1 starts with neither \"me:\" nor \"them:\""},
      {"them\n", "line 1 starts with neither \"me:\" nor \"them:\""},
      {"them+: late\n", "line 1 holds its final for something other than 0 to 10000 ms"},
      {"me+10001: late\n", "line 1 holds its final for something other than 0 to 10000 ms"},
      {"me+3s: late\n", "line 1 holds its final for something other than 0 to 10000 ms"},
  };
  for (const auto& c : cases) {
    const auto script = parse_script(c.text);
    ASSERT_FALSE(script.ok()) << c.text;
    EXPECT_EQ(script.error().message(), c.error);
  }
}

std::vector<json> parsed(const std::vector<std::string>& messages) {
  std::vector<json> out;
  for (const auto& m : messages) out.push_back(json::parse(m));
  return out;
}

// Each test gets a fresh engine, so its first phrase is answered by "First line." The engine is
// declared before the stream because members are built in that order and the stream's constructor
// takes it.
class ScriptedStream : public ::testing::Test {
 protected:
  ScriptEngine engine{*parse_script("them: First line.\nthem: Second line.\n"), "test"};
  SttStream stream{engine, "call-1", ModelInfo{"script", "scripted"}};
};

TEST_F(ScriptedStream, FinalizeAnswersWithResultsMarkedFromFinalize) {
  // The tone lies on the second channel only and runs to the end of the audio, so no silence
  // closes the phrase before Finalize does. The words come from the script, not the sound.
  auto messages = parsed(stream.audio(stereo(silence(1), tone(1))));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front()["type"], "SpeechStarted");
  EXPECT_EQ(messages.front()["channel"], json::array({1, 2}));

  messages = parsed(stream.text(R"({"type":"Finalize"})"));
  ASSERT_EQ(messages.size(), 1u);
  const auto& result = messages[0];
  EXPECT_EQ(result["type"], "Results");
  EXPECT_EQ(result["channel_index"], json::array({1, 2}));
  EXPECT_EQ(result["is_final"], true);
  EXPECT_EQ(result["from_finalize"], true);
  EXPECT_EQ(result["channel"]["alternatives"][0]["transcript"], "First line.");
  const auto& words = result["channel"]["alternatives"][0]["words"];
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0]["word"], "first");
  EXPECT_EQ(words[1]["punctuated_word"], "line.");
  EXPECT_EQ(result["metadata"]["model_info"]["name"], "script");
  EXPECT_FALSE(stream.ended());
}

TEST(ScriptedHold, TheHeldLineAnswersFinalizeThatMuchLater) {
  ScriptEngine engine{*parse_script("them+300: Late words.\n"), "test"};
  SttStream stream{engine, "call-1", ModelInfo{"script", "scripted"}};
  stream.audio(stereo(silence(1), tone(1)));
  // Read just before the request, so only the text call is timed: it returns no sooner than the
  // 300 ms hold. Without an upper bound, a slow machine cannot fail the test.
  const auto asked = std::chrono::steady_clock::now();
  const auto messages = parsed(stream.text(R"({"type":"Finalize"})"));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["channel"]["alternatives"][0]["transcript"], "Late words.");
}

TEST_F(ScriptedStream, CloseStreamEndsWithMetadata) {
  stream.audio(stereo(silence(2), silence(2)));
  const auto messages = parsed(stream.text(R"({"type":"CloseStream"})"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["type"], "Metadata");
  // Two seconds on both channels count as 2.0, not 4.0: the duration follows the stream's time,
  // not the sum of its channels.
  EXPECT_DOUBLE_EQ(messages[0]["duration"].get<double>(), 2.0);
  EXPECT_TRUE(stream.ended());
}

TEST_F(ScriptedStream, GarbageTextIsAnsweredAndTheStreamGoesOn) {
  // Broken JSON, a type that is not a string, an unknown type and bytes that are not UTF-8.
  // Parsing each answer also checks that the reply to the bad bytes is itself valid JSON.
  const std::vector<std::string> garbage_texts = {"not json", "{\"type\":7}", "[[[[", "{\"type\":\"Reset\"}",
                                                  std::string("\xff\xfe", 2)};
  for (const auto& garbage : garbage_texts) {
    const auto messages = parsed(stream.text(garbage));
    ASSERT_EQ(messages.size(), 1u) << garbage;
    EXPECT_EQ(messages[0]["type"], "Error");
  }
  EXPECT_TRUE(stream.text(R"({"type":"KeepAlive"})").empty());
  // A stereo frame split between two messages still counts.
  const auto audio = stereo(silence(0.5), then(tone(0.8), silence(1)));
  // With 4 bytes to a frame, 1001 bytes are 250 whole frames and one byte of the next, which cuts
  // a sample in two. That part is all silence, so its answer is not looked at.
  stream.audio(audio.substr(0, 1001));
  const auto messages = parsed(stream.audio(audio.substr(1001)));
  const auto final =
      std::ranges::find_if(messages, [](const json& m) { return m["type"] == "Results" && m["is_final"] == true; });
  ASSERT_NE(final, messages.end());
  // Getting the first line shows that the garbage used up none of the script.
  EXPECT_EQ((*final)["channel"]["alternatives"][0]["transcript"], "First line.");
  EXPECT_EQ((*final)["speech_final"], true);
}

// espeak-ng says the phrase into a 16 kHz file, as a person's voice would reach the service.
Mono spoken(const std::string& phrase) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-sphinx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = (dir / "phrase.wav").string();
  const auto raw = (dir / "phrase.raw").string();
  // The raw file has no header, so its bytes are the samples. The phrase goes between single
  // quotes in the shell and must not hold one itself.
  const auto command = "espeak-ng -s 140 -w " + wav + " '" + phrase + "' && sox " + wav +
                       " -r 16000 -c 1 -b 16 -e signed-integer " + raw;
  // Empty samples make the caller's length check fail with its hint about the tools.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove_all(dir);
  Mono samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST(Sphinx, GivesInterimAndFinalTextForAPhraseAndNothingForSilence) {
  auto engine = SphinxEngine::open(default_sphinx_model());
  ASSERT_TRUE(engine.ok()) << engine.error().chain();
  const auto phrase = spoken("we are losing too many customers every month");
  ASSERT_GT(phrase.size(), static_cast<std::size_t>(kRate)) << "espeak-ng and sox must be installed";

  SttStream stream(**engine, "call-1", ModelInfo{"sphinx", "test"});
  // The 1.5 s of silence after the phrase ends it, so its final text comes without a Finalize.
  const auto audio = stereo(silence(5), then(then(silence(0.5), phrase), silence(1.5)));
  const auto messages = parsed(stream.audio(audio));
  std::vector<std::string> interims, finals;
  for (const auto& m : messages) {
    if (m["type"] != "Results") continue;
    EXPECT_EQ(m["channel_index"][0], 1) << "the silent microphone gave a result";
    (m["is_final"] == true ? finals : interims).push_back(m["channel"]["alternatives"][0]["transcript"]);
  }
  ASSERT_FALSE(interims.empty());
  EXPECT_FALSE(interims.back().empty());
  ASSERT_EQ(finals.size(), 1u);
  // The wording depends on the model, so the test asks only for some text and prints it.
  EXPECT_FALSE(finals[0].empty());
  std::cout << "PocketSphinx heard: " << finals[0] << "\n";
}

}  // namespace
}  // namespace quornvale_devservice::stt
