// The speech-to-text stand-in against the desktop program's own streaming client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "audio_fixture.hpp"
#include "deepgram_client.hpp"
#include "net/listener.hpp"
#include "printers.hpp"
#include "runtime/runtime.hpp"
#include "stt/opener.hpp"
#include "stt/script_engine.hpp"
#include "support.hpp"

namespace quornvale_devservice {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using quornvale_core::Result;
using quornvale_core::types::Channel;
using quornvale_core::types::TranscriptEvent;
namespace core = quornvale_core;

constexpr const char* kKey = "call-key";

// The service's stream server on a free port with the script engine, accepting one key.
class SttServer {
 public:
  explicit SttServer(const std::string& script, net::Limits limits = {})
      : engine_(*stt::parse_script(script), "the test's script") {
    port_ = *listener_.serve_stream(
        "127.0.0.1", 0,
        stt::stream_opener(
            engine_,
            [](std::string_view key) { return key == kKey ? std::optional<std::string>("call-1") : std::nullopt; }),
        limits);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + std::string(stt::kListenPath); }
  std::uint16_t port() const { return port_; }

 private:
  stt::ScriptEngine engine_;
  net::Listener listener_{2};
  std::uint16_t port_ = 0;
};

// One run of the desktop program's client: `audio` goes out as fast as the socket takes it,
// then the audio channel closes, and every event comes back.
struct ClientRun {
  Result<void> result;
  std::vector<TranscriptEvent> events;
};

// The audio channel closes `close_after` the audio was queued, or earlier when the client ends.
ClientRun run_client(const std::string& url, const std::string& key, const std::string& audio,
                     std::chrono::milliseconds close_after = 0ms, core::deepgram::StreamTimings timings = {}) {
  core::runtime::Runtime rt(2, 1);
  auto [audio_tx, audio_rx] = core::runtime::bounded<core::session::AudioChunk>(100000);
  auto [events_tx, events_rx] = core::runtime::bounded<TranscriptEvent>(100000);
  for (const auto& chunk : chunks(audio))
    (void)audio_tx.try_send(core::session::AudioChunk(chunk.begin(), chunk.end()));
  auto pending = boost::asio::co_spawn(
      rt.executor(), core::deepgram::run_stream(url, key, std::move(audio_rx), std::move(events_tx), timings),
      boost::asio::use_future);
  if (pending.wait_for(close_after) != std::future_status::ready) audio_tx.reset();
  if (pending.wait_for(30s) != std::future_status::ready) std::abort();
  ClientRun run{pending.get(), {}};
  while (auto event = events_rx.try_recv()) run.events.push_back(std::move(*event));
  return run;
}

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

// A WebSocket client of the plainest kind that sends audio and never reads what comes back.
class DeafClient {
 public:
  explicit DeafClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string upgrade = std::string("GET ") + std::string(stt::kListenPath) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Authorization: Token " +
                                kKey + "\r\n\r\n";
    connected_ = connected_ && send_all(upgrade);
    std::string reply;
    char c;
    while (connected_ && !reply.ends_with("\r\n\r\n") && ::read(fd_, &c, 1) == 1) reply += c;
    connected_ = connected_ && reply.starts_with("HTTP/1.1 101");
  }
  ~DeafClient() { ::close(fd_); }

  bool connected() const { return connected_; }

  // One binary message, masked (with a zero mask) as a client's must be.
  bool send_binary(const std::string& payload) {
    std::string frame = {static_cast<char>(0x82),
                         static_cast<char>(0x80 | 126),
                         static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size() & 0xFF),
                         0,
                         0,
                         0,
                         0};
    return send_all(frame + payload);
  }

  // Reads what the service sent until it hangs up; false when it is still connected after `limit`.
  bool hung_up_within(std::chrono::seconds limit) {
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[65536];
    for (;;) {
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
    }
  }

 private:
  bool send_all(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  int fd_;
  bool connected_ = false;
};

TEST(SttService, AClientThatStopsReadingIsHungUpOnWhileOthersAreServed) {
  // Long lines make long results, which soon fill the socket of a client that does not read.
  std::string script;
  std::string words;
  for (int i = 0; i < 400; ++i) words += " word";
  for (int i = 0; i < 200; ++i) script += "them:" + words + " " + std::to_string(i) + "\n";
  net::Limits limits;
  limits.stream_idle = 500ms;
  SttServer server(script + kScript, limits);

  DeafClient deaf(server.port());
  ASSERT_TRUE(deaf.connected());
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

}  // namespace
}  // namespace quornvale_devservice
