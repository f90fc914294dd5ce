// The speech-to-text stand-in against the desktop program's own streaming client.
#include <gtest/gtest.h>

#include "audio_fixture.hpp"
#include "raw_stream.hpp"
#include "net/listener.hpp"
#include "printers.hpp"
#include "stream_client.hpp"
#include "stt/opener.hpp"
#include "stt/script_engine.hpp"
#include "support.hpp"

namespace quornvale_devservice {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using quornvale_core::types::Channel;
using quornvale_core::types::TranscriptEvent;
namespace core = quornvale_core;

constexpr const char* kKey = "call-key";

// The service's stream server on a free port with the script engine; a key that starts with
// "call-" is the key of a call of that name.
class SttServer {
 public:
  explicit SttServer(const std::string& script, net::Limits limits = {}, stt::StreamLimits streams = {})
      : engine_(*stt::parse_script(script), "the test's script") {
    port_ = *listener_.serve_stream(
        "127.0.0.1", 0,
        stt::stream_opener(
            engine_,
            [](std::string_view key) {
              return key.starts_with("call-") ? std::optional<std::string>(key) : std::nullopt;
            },
            streams),
        limits);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + std::string(stt::kListenPath); }
  std::uint16_t port() const { return port_; }

 private:
  stt::ScriptEngine engine_;
  net::Listener listener_{{.threads = 2}};
  std::uint16_t port_ = 0;
};

template <class Kind>
std::vector<Kind> only(const std::vector<TranscriptEvent>& events) {
  std::vector<Kind> out;
  for (const auto& e : events) {
    if (const auto* k = std::get_if<Kind>(&e.value)) out.push_back(*k);
  }
  return out;
}

std::vector<std::string> final_texts(const std::vector<TranscriptEvent>& events, Channel channel) {
  std::vector<std::string> out;
  for (const auto& f : only<TranscriptEvent::Final>(events)) {
    if (f.channel == channel) out.push_back(f.text);
  }
  return out;
}

const std::string kScript = "them: How much does it cost?\nme: It depends on the plan.\nthem: That is too expensive.\n";

TEST(SttService, ScriptedLinesComeBackOnBothChannels) {
  SttServer server(kScript);
  // The prospect speaks twice, the rep once in between.
  const auto them = then(then(then(tone(0.8), silence(1.5)), silence(1.2)), then(tone(0.8), silence(1.5)));
  const auto me = then(silence(1.5), then(tone(0.8), silence(2.0)));
  const auto run = run_client(server.url(), kKey, stereo(me, them));

  ASSERT_TRUE(run.result.ok()) << run.result.error().chain();
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.front(), TranscriptEvent(TranscriptEvent::Connected{}));
  EXPECT_EQ(run.events.back(), TranscriptEvent(TranscriptEvent::Closed{"audio ended"}));
  EXPECT_EQ(final_texts(run.events, Channel::remote),
            (std::vector<std::string>{"How much does it cost?", "That is too expensive."}));
  EXPECT_EQ(final_texts(run.events, Channel::mic), std::vector<std::string>{"It depends on the plan."});

  // Each stretch also brings its speech start, an interim, and an utterance end a second later.
  const auto started = only<TranscriptEvent::SpeechStarted>(run.events);
  EXPECT_EQ(std::ranges::count(started, Channel::remote, &TranscriptEvent::SpeechStarted::channel), 2);
  const auto interims = only<TranscriptEvent::Interim>(run.events);
  ASSERT_FALSE(interims.empty());
  EXPECT_EQ(interims.front().text, "How much does it cost?");
  const auto ends = only<TranscriptEvent::UtteranceEnd>(run.events);
  EXPECT_EQ(std::ranges::count(ends, Channel::remote, &TranscriptEvent::UtteranceEnd::channel), 2);
  const auto first = only<TranscriptEvent::Final>(run.events).front();
  EXPECT_TRUE(first.speech_final);
  EXPECT_NEAR(first.start, 0.0, 0.1);
  EXPECT_NEAR(first.end, 0.8, 0.1);
}

TEST(SttService, FinalizeEndsTheStretchStillRunning) {
  SttServer server(kScript);
  // The audio stops in the middle of the prospect's speech.
  const auto run = run_client(server.url(), kKey, stereo(silence(1.0), tone(1.0)));
  ASSERT_TRUE(run.result.ok());
  const auto finals = only<TranscriptEvent::Final>(run.events);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].text, "How much does it cost?");
  EXPECT_FALSE(finals[0].speech_final);
}

TEST(SttService, SilenceGivesNoResults) {
  SttServer server(kScript);
  const auto run = run_client(server.url(), kKey, stereo(silence(3.0), silence(3.0)));
  ASSERT_TRUE(run.result.ok());
  EXPECT_EQ(run.events,
            (std::vector<TranscriptEvent>{TranscriptEvent::Connected{}, TranscriptEvent::Closed{"audio ended"}}));
}

TEST(SttService, AWrongKeyIsRefusedAtTheUpgrade) {
  SttServer server(kScript);
  for (const std::string key : {"wrong", ""}) {
    const auto run = run_client(server.url(), key, {});
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().message(), "transcription connect failed");
    EXPECT_TRUE(run.events.empty());
  }
}

TEST(SttService, AStreamWithoutAudioOrKeepAliveIsClosed) {
  net::Limits limits;
  limits.stream_idle = 300ms;
  SttServer server(kScript, limits);
  const auto started = std::chrono::steady_clock::now();
  const auto run = run_client(server.url(), kKey, {}, 20s);
  ASSERT_TRUE(run.result.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const auto closed = only<TranscriptEvent::Closed>(run.events);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].reason.starts_with("NET-0001")) << closed[0].reason;
}

TEST(SttService, KeepAliveKeepsASilentStreamOpen) {
  net::Limits limits;
  limits.stream_idle = 400ms;
  SttServer server(kScript, limits);
  core::deepgram::StreamTimings timings;
  timings.keep_alive = 100ms;
  const auto run = run_client(server.url(), kKey, {}, 1500ms, timings);
  ASSERT_TRUE(run.result.ok());
  EXPECT_EQ(only<TranscriptEvent::Closed>(run.events), std::vector<TranscriptEvent::Closed>{{"audio ended"}});
}

TEST(SttService, AClientThatStopsReadingIsHungUpOnWhileOthersAreServed) {
  // Long lines make long results, which soon fill the socket of a client that does not read.
  std::string script;
  std::string words;
  for (int i = 0; i < 400; ++i) words += " word";
  for (int i = 0; i < 200; ++i) script += "them:" + words + " " + std::to_string(i) + "\n";
  net::Limits limits;
  limits.stream_idle = 500ms;
  SttServer server(script + kScript, limits);

  RawStream deaf(server.port(), kKey, 4096);
  ASSERT_TRUE(deaf.opened());
  const auto bursts = chunks(stereo({}, [] {
    Mono them;
    for (int i = 0; i < 150; ++i) them = then(then(them, tone(0.1)), silence(0.7));
    return them;
  }()));
  for (const auto& chunk : bursts) {
    if (!deaf.send_binary(chunk)) break;
  }

  // Meanwhile another call's stream works as ever.
  const auto other = run_client(server.url(), kKey, stereo({}, then(tone(0.5), silence(1))));
  ASSERT_TRUE(other.result.ok());
  EXPECT_EQ(final_texts(other.events, Channel::remote).size(), 1u);

  EXPECT_TRUE(deaf.hung_up_within(10s));
}

TEST(SttService, StreamsBeyondTheLimitsAreClosedWithTheReason) {
  SttServer server(kScript, {}, stt::StreamLimits{.per_key = 2, .total = 3});
  quornvale_core::testing::LogRecorder log;
  const std::string refusal = "Too many open streams: at most 2 per key and 3 in all.";
  // Each client waits without audio: one that is sending when the service closes the stream may
  // report its failed send rather than the service's reason.
  const auto closed_for = [&](const std::string& key) {
    const auto run = run_client(server.url(), key, {}, 1s);
    const auto closed = only<TranscriptEvent::Closed>(run.events);
    return closed.empty() ? std::string() : closed.back().reason;
  };
  RawStream first(server.port(), "call-a");
  RawStream second(server.port(), "call-a");
  ASSERT_TRUE(first.opened() && second.opened());
  EXPECT_EQ(closed_for("call-a"), refusal);
  {
    RawStream other(server.port(), "call-b");
    ASSERT_TRUE(other.opened());
    EXPECT_EQ(closed_for("call-c"), refusal);
  }
  // A stream that ends gives its place back, once the service has seen it go.
  std::string reason;
  for (int i = 0; i < 20 && reason != "audio ended"; ++i) reason = closed_for("call-c");
  EXPECT_EQ(reason, "audio ended");
  // Call ids open a call's summary without sign-in: they stay out of the usual log.
  for (const auto& message : log.messages("quornvale_devservice::stt", spdlog::level::info)) {
    EXPECT_EQ(message.find("call-"), std::string::npos) << message;
  }
}

TEST(SttService, AStreamWhoseClientNeverAnswersTheCloseHoldsItsPlaceUntilItIsCut) {
  SttServer server(kScript, {}, stt::StreamLimits{.per_key = 1, .total = 8});
  RawStream ended(server.port(), "call-a");
  ASSERT_TRUE(ended.opened());
  ASSERT_TRUE(ended.send_text(R"({"type":"CloseStream"})"));
  ASSERT_TRUE(ended.heard_within(R"("type":"Metadata")", 10s));

  // The ended stream's socket lasts, and so does its place.
  RawStream refused(server.port(), "call-a");
  ASSERT_TRUE(refused.opened());
  EXPECT_TRUE(refused.heard_within("Too many open streams", 10s)) << refused.received();

  // Neither client answers the service's close: each is cut after a few seconds, and the place is free.
  EXPECT_TRUE(ended.hung_up_within(6s));
  EXPECT_TRUE(refused.hung_up_within(6s));
  RawStream next(server.port(), "call-a");
  ASSERT_TRUE(next.opened());
  ASSERT_TRUE(next.send_text(R"({"type":"CloseStream"})"));
  EXPECT_TRUE(next.heard_within(R"("type":"Metadata")", 10s)) << next.received();
}

}  // namespace
}  // namespace quornvale_devservice
