/*
 * Runs the streaming transcription client against a local WebSocket server and checks what reaches
 * the server, which events come back and how the run ends. Each server gets a script, a coroutine
 * that plays the service for one connection, while a record keeps the messages with their arrival
 * times. A test feeds chunks into `Client::audio` and resets it to end the audio; `result()` then
 * waits for the run to end and `all_events()` drains what is left. The last test puts the
 * transcriber under the session supervisor to check reconnection.
 */
#include "deepgram_client.hpp"
#include "printers.hpp"
#include "support.hpp"
#include "test_pki.hpp"
#include "ws_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace quornvale_core::deepgram {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;
using runtime::Receiver;
using runtime::Sender;
using runtime::TrySend;
using session::AudioChunk;
using session::SessionEvent;
using testing::Connection;
using testing::Received;
using testing::WsServer;
using types::CaptureStatus;
using types::Channel;
using types::TranscriptEvent;

// The client's control messages are compared as whole strings, so a change in their spacing or key
// order fails the tests.
const std::string kFinalize = R"({"type":"Finalize"})";
const std::string kCloseStream = R"({"type":"CloseStream"})";
const std::string kKeepAlive = R"({"type":"KeepAlive"})";
const std::string kResultOne =
    R"({"type":"Results","channel_index":[0],"is_final":true,"channel":{"alternatives":[{"transcript":"one"}]}})";
const std::string kResultTwo =
    R"({"type":"Results","channel_index":[1],"is_final":true,"channel":{"alternatives":[{"transcript":"two"}]}})";
// The service's messages above carry no times and no speech_final, so the parsed events are
// expected with 0.0 and false. Channel index 0 becomes `mic` and 1 becomes `remote`.
const TranscriptEvent kOne = TranscriptEvent::Final{Channel::mic, "one", 0.0, 0.0, false};
const TranscriptEvent kTwo = TranscriptEvent::Final{Channel::remote, "two", 0.0, 0.0, false};
const TranscriptEvent kConnected = TranscriptEvent::Connected{};

TranscriptEvent closed(std::string reason) { return TranscriptEvent::Closed{std::move(reason)}; }

// The late-results window as the server sees it: it starts when the client has written
// Finalize, which the server may read a little later.
constexpr auto kWholeWindow = 780ms;

// One run of the client, with the test's ends of its audio and event channels.
class Client {
 public:
  // Starts the run at once. The client gets the far ends of both channels, so the test can end the
  // audio by resetting `audio` and can play a vanished listener by resetting `events`.
  explicit Client(std::string url, std::string key = "secret-key", StreamTimings timings = {}) {
    auto [audio_tx, audio_rx] = runtime::bounded<AudioChunk>(256);
    auto [events_tx, events_rx] = runtime::bounded<TranscriptEvent>(256);
    audio = std::move(audio_tx);
    events = std::move(events_rx);
    pending_ = net::co_spawn(rt.executor(),
                             run_stream(std::move(url), std::move(key), std::move(audio_rx), std::move(events_tx), timings),
                             net::use_future);
  }

  // Waits for the client to end (the test program stops when it takes over 20 s).
  const Result<void>& result() {
    // A future gives its value only once, so the result is kept here and later calls return the
    // same object.
    if (!result_) {
      if (pending_.wait_for(20s) != std::future_status::ready) {
        std::fputs("the client did not end within 20 s\n", stderr);
        // There is no result to return a reference to at this point, so failing a single
        // expectation would not be enough.
        std::abort();
      }
      result_.emplace(pending_.get());
    }
    return *result_;
  }

  // Takes the event out of the channel, so a later `all_events()` returns only those that follow
  // it.
  std::optional<TranscriptEvent> next_event() { return testing::next_within(rt, events); }

  // Every event it sent, once it has ended.
  std::vector<TranscriptEvent> all_events() {
    (void)result();
    // `try_recv` does not wait, so the drain is complete only because `result()` has already seen
    // the run end.
    std::vector<TranscriptEvent> all;
    while (auto event = events.try_recv()) all.push_back(std::move(*event));
    return all;
  }

  // Declared first, so it is destroyed last: the channel ends and the future go before the runtime
  // does.
  runtime::Runtime rt{2, 1};
  Sender<AudioChunk> audio;
  Receiver<TranscriptEvent> events;

 private:
  std::future<Result<void>> pending_;
  std::optional<Result<void>> result_;
};

// Accepts and then says nothing, so the end of the stream has to come from the client's side.
net::awaitable<void> silent(Connection& c) {
  co_await c.accept();
  co_await c.until_client_leaves();
}

WsServer::Script closes_with(std::string reason) {
  // The reason is captured by value because the script runs after this function has returned.
  return [reason](Connection& c) -> net::awaitable<void> {
    co_await c.accept();
    co_await c.close(reason);
  };
}

// Waits for the whole exchange to be over: the client's close message has arrived or it has gone.
std::vector<Received> final_messages(const std::shared_ptr<testing::ConnectionRecord>& record) {
  record->wait_until([](const std::vector<Received>& m) { return !m.empty() && m.back().kind == Received::Kind::close; });
  return record->messages();
}

std::vector<std::string> texts(const std::vector<Received>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m.kind == Received::Kind::text) out.push_back(m.payload);
  }
  return out;
}

// Returns the first match, or null. The pointer refers into `messages`, so the caller's vector
// must outlive it.
const Received* find_text(const std::vector<Received>& messages, const std::string& text) {
  for (const auto& m : messages) {
    if (m.kind == Received::Kind::text && m.payload == text) return &m;
  }
  return nullptr;
}

std::size_t count(const std::vector<Received>& messages, Received::Kind kind) {
  return static_cast<std::size_t>(std::ranges::count(messages, kind, &Received::kind));
}

// Fills a chunk of the real size with a pattern that depends on its number: chunk 0 starts 0, 1, 2
// and chunk 1 starts 7, 8, 9, wrapping at 256. Chunks that are lost, swapped or cut therefore show
// up when payloads are compared.
AudioChunk numbered_chunk(int n) {
  AudioChunk chunk(1280);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(n * 7 + i);
  return chunk;
}

std::string as_text(const AudioChunk& chunk) { return std::string(chunk.begin(), chunk.end()); }

TEST(RunStream, BadUrlOrKeyFailsBeforeAnyConnection) {
  WsServer server(silent);
  const std::string good = server.url();
  // The rows with a bad key use the working server's URL, so only the key can be at fault. The row
  // with a NUL gives its length, 6 + 1 + 4 = 11, because a plain literal would end at the NUL.
  const struct {
    std::string url;
    std::string key;
    std::string error;
  } cases[] = {
      {"", "secret", "bad transcription url"},
      {"ws://", "secret", "bad transcription url"},
      {"wss:///v1/listen", "secret", "bad transcription url"},
      {"not a url", "secret", "bad transcription url"},
      {good, "secret\nline", "bad key"},
      {good, "secret\rline", "bad key"},
      {good, std::string("secret\0line", 11), "bad key"},
      {good, "secret\x7f", "bad key"},
  };
  for (const auto& c : cases) {
    Client client(c.url, c.key);
    const auto& result = client.result();
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_EQ(result.error().message(), c.error) << c.url;
    // Each bad key contains the word "secret", so searching the whole error chain for it shows
    // whether the key leaked into a message.
    EXPECT_EQ(result.error().chain().find("secret"), std::string::npos) << "the key is in the error";
    EXPECT_TRUE(client.all_events().empty()) << c.url;
  }
  EXPECT_TRUE(server.connections().empty()) << "nothing reached the network";
}

TEST(RunStream, SendsTheKeyAsATokenAndTheUrlUnchanged) {
  WsServer server(closes_with("done"));
  const std::string target = "/v1/listen?encoding=linear16&channels=2&multichannel=true";
  const struct {
    std::string key;
    std::string header;
  } cases[] = {
      {"abc123", "Token abc123"},
      {"with\ttab", "Token with\ttab"},
      {"\xC3\xA9t\xC3\xA9\xFF", "Token \xC3\xA9t\xC3\xA9\xFF"},  // bytes of 128 and above pass
      {"", "Token"},  // "Token ": HTTP does not count white space at the end of a value
  };
  // One server takes the cases in turn, so case i finds its own connection at index i. The server
  // closes right after accepting, which ends each run without the test ending the audio.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Client client(server.url("127.0.0.1", target), cases[i].key);
    EXPECT_TRUE(client.result().ok()) << client.result().error().message();
    EXPECT_EQ(client.all_events(), (std::vector{kConnected, closed("done")}));
    ASSERT_EQ(server.connections().size(), i + 1);
    EXPECT_EQ(server.connections()[i]->authorization(), cases[i].header);
    EXPECT_EQ(server.connections()[i]->target(), target);
  }
}

// Binding to port 0 lets the system choose a free port. The acceptor closes on return, which
// leaves nobody listening there.
std::string unused_port() {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address_v4("127.0.0.1"), 0});
  return std::to_string(acceptor.local_endpoint().port());
}

TEST(RunStream, ConnectFailuresGiveNoEvents) {
  WsServer refusing([](Connection& c) -> net::awaitable<void> { co_await c.refuse(401); });
  // The http and https rows point at this same server, so a client that ignored the scheme would
  // raise the connection count checked at the end.
  const std::string port = std::to_string(refusing.port());
  const struct {
    std::string name;
    std::string url;
  } cases[] = {
      {"a web page address", "https://127.0.0.1:" + port + "/page"},
      {"plain http", "http://127.0.0.1:" + port + "/"},
      {"nobody listening", "ws://127.0.0.1:" + unused_port() + "/"},
      {"upgrade refused", refusing.url()},
  };
  for (const auto& c : cases) {
    Client client(c.url);
    ASSERT_FALSE(client.result().ok()) << c.name;
    // The caller sees the same top message whether the scheme, the TCP connection or the upgrade
    // was at fault.
    EXPECT_EQ(client.result().error().message(), "transcription connect failed") << c.name;
    EXPECT_TRUE(client.all_events().empty()) << c.name;
  }
  EXPECT_EQ(refusing.connections().size(), 1u) << "only the ws URL reaches the server";
}

TEST(RunStream, EveryWayTheServiceEndsTheStream) {
  // `error` tells whether the result must fail. The events are the same pair in both outcomes,
  // Connected and then Closed, and only the reason differs.
  const struct {
    std::string name;
    WsServer::Script script;
    std::string reason;  // a prefix for the reset
    bool error;
  } cases[] = {
      {"close with an empty reason", closes_with(""), "", false},
      {"close with a reason", closes_with("bye"), "bye", false},
      {"close message without a status",
       [](Connection& c) -> net::awaitable<void> {
         // Without a status the client reports "closed", whereas the empty reason of the first row
         // is passed on as it is.
         co_await c.accept();
         co_await c.close_without_status();
       },
       "closed", false},
      {"close whose reason reads as a failure", closes_with("send failed: upstream"), "send failed: upstream", true},
      {"TCP stream ended without a close message",
       [](Connection& c) -> net::awaitable<void> {
         // A plain end of the TCP stream counts as a normal end, while the reset in the next row
         // is an error.
         co_await c.accept();
         c.end_tcp();
       },
       "socket ended", false},
      {"connection reset",
       [](Connection& c) -> net::awaitable<void> {
         co_await c.accept();
         c.reset_tcp();
       },
       "socket error: ", true},
  };
  for (const auto& c : cases) {
    WsServer server(c.script);
    Client client(server.url());
    const auto& result = client.result();
    const auto events = client.all_events();
    ASSERT_EQ(events.size(), 2u) << c.name;
    EXPECT_EQ(events[0], kConnected) << c.name;
    const auto* end = std::get_if<TranscriptEvent::Closed>(&events[1].value);
    ASSERT_NE(end, nullptr) << c.name;
    // A reason ending in ": " marks a prefix, because the system's own error text follows it.
    // "send failed: upstream" does not end that way and is compared in full.
    if (c.reason.ends_with(": ")) {
      EXPECT_TRUE(end->reason.starts_with(c.reason)) << c.name << ": " << end->reason;
    } else {
      EXPECT_EQ(end->reason, c.reason) << c.name;
    }
    EXPECT_EQ(result.ok(), !c.error) << c.name;
    if (!result.ok()) {
      // The failed result and the Closed event must give the same reason.
      EXPECT_EQ(result.error().message(), end->reason) << c.name;
    }
  }
}

TEST(RunStream, EndOfAudioSendsEveryChunkThenFinishes) {
  WsServer server(silent);
  Client client(server.url());
  std::vector<AudioChunk> chunks;
  for (int n = 0; n < 50; ++n) {
    chunks.push_back(numbered_chunk(n));
    // Fifty chunks fit in the 256 slots, so each send succeeds even if the client has not
    // connected yet.
    ASSERT_EQ(client.audio.try_send(chunks.back()), TrySend::sent);
  }
  // Closes the sending side only; the chunks already queued must still go out before Finalize.
  client.audio.reset();

  EXPECT_TRUE(client.result().ok());
  EXPECT_EQ(client.all_events(), (std::vector{kConnected, closed("audio ended")}));
  const auto messages = final_messages(server.connections().at(0));
  // The three extra messages are Finalize, CloseStream and the WebSocket close, so 53 are expected
  // in all.
  ASSERT_EQ(messages.size(), chunks.size() + 3);
  for (std::size_t n = 0; n < chunks.size(); ++n) {
    EXPECT_EQ(messages[n].kind, Received::Kind::binary) << n;
    EXPECT_EQ(messages[n].payload, as_text(chunks[n])) << n;
  }
  const auto& finalize = messages[chunks.size()];
  const auto& close_stream = messages[chunks.size() + 1];
  EXPECT_EQ(finalize.payload, kFinalize);
  EXPECT_EQ(close_stream.payload, kCloseStream);
  EXPECT_EQ(messages.back().kind, Received::Kind::close);
  // A silent service gets the whole late-results window, and no more.
  EXPECT_GE(close_stream.at - finalize.at, kWholeWindow);
  EXPECT_LT(close_stream.at - finalize.at, 1500ms);
}

// The end takes the late-results window and a short wait for the close answer, well inside
// the supervisor's 2 s, even when the service reads nothing more and never answers the close.
TEST(RunStream, AServiceThatNeverAnswersTheCloseDoesNotHoldTheEnd) {
  // The script holds a reference to this flag, so it is declared before the server and outlives
  // it.
  std::atomic<bool> done = false;
  WsServer server([&done](Connection& c) -> net::awaitable<void> {
    co_await c.accept(/*reading=*/false);
    co_await c.until_set(done);
  });
  Client client(server.url());
  // Waiting for the connection first keeps the time spent connecting out of the measurement below.
  ASSERT_EQ(client.next_event(), kConnected);
  const auto audio_ended = Clock::now();
  client.audio.reset();
  EXPECT_TRUE(client.result().ok());
  const auto took = Clock::now() - audio_ended;
  // Lets the script finish, but only after the time was taken, so the server cannot have shortened
  // the client's end.
  done = true;
  EXPECT_EQ(client.all_events(), (std::vector{closed("audio ended")}));
  // This clock starts before the audio ends and so spans the whole window, which allows a bound of
  // 800 ms where the server's view gets 780 ms.
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 1500ms);
}

TEST(RunStream, LateResultsStopAtTheFirstMessageThatIsNotText) {
  enum class Between { nothing, ping, binary };
  const struct {
    std::string name;
    Between between;  // what the service sends between its two late results
    std::vector<TranscriptEvent> events;
    bool whole_window;
  } cases[] = {
      {"a ping", Between::ping, {kConnected, kOne, closed("audio ended")}, false},
      {"a binary message", Between::binary, {kConnected, kOne, closed("audio ended")}, false},
      {"text only", Between::nothing, {kConnected, kOne, kTwo, closed("audio ended")}, true},
  };
  for (const auto& c : cases) {
    // The enum is copied into the script, which therefore does not depend on the loop variable.
    WsServer server([between = c.between](Connection& conn) -> net::awaitable<void> {
      co_await conn.accept();
      // Nothing is sent until Finalize has arrived, which makes both results late ones.
      co_await conn.until_text(kFinalize);
      co_await conn.text(kResultOne);
      if (between == Between::ping) co_await conn.ping();
      if (between == Between::binary) co_await conn.binary("\x01\x02");
      co_await conn.text(kResultTwo);
      co_await conn.until_client_leaves();
    });
    Client client(server.url());
    client.audio.reset();
    EXPECT_TRUE(client.result().ok()) << c.name;
    EXPECT_EQ(client.all_events(), c.events) << c.name;
    const auto messages = final_messages(server.connections().at(0));
    const auto* finalize = find_text(messages, kFinalize);
    const auto* close_stream = find_text(messages, kCloseStream);
    ASSERT_TRUE(finalize && close_stream) << c.name;
    // With text only, both results arrive and CloseStream waits for the window to run out. A ping
    // or binary message in between ends the reading: the second result is lost and CloseStream
    // follows early.
    if (c.whole_window) {
      EXPECT_GE(close_stream->at - finalize->at, kWholeWindow) << c.name;
    } else {
      EXPECT_LT(close_stream->at - finalize->at, 400ms) << c.name << ": the reading goes on";
    }
  }
}

TEST(RunStream, BinaryMessagesAndPingsChangeNothingWhileStreaming) {
  WsServer server([](Connection& c) -> net::awaitable<void> {
    co_await c.accept();
    // Waits for a chunk so that the binary message and the ping land in the middle of streaming,
    // where, unlike in the late-results window, they must not end anything.
    co_await c.until_binaries(1);
    co_await c.binary("\x01\x02\x03");
    co_await c.ping();
    co_await c.text(kResultOne);
    co_await c.until_client_leaves();
  });
  Client client(server.url());
  client.audio.try_send(numbered_chunk(0));
  EXPECT_EQ(client.next_event(), kConnected);
  // The result was sent after the binary message and the ping, so once it is here the client has
  // got past both. The two chunks sent next then prove that audio still flows.
  EXPECT_EQ(client.next_event(), kOne);
  client.audio.try_send(numbered_chunk(1));
  client.audio.try_send(numbered_chunk(2));
  client.audio.reset();

  EXPECT_TRUE(client.result().ok());
  EXPECT_EQ(client.all_events(), (std::vector{closed("audio ended")}));
  const auto messages = final_messages(server.connections().at(0));
  EXPECT_EQ(count(messages, Received::Kind::binary), 3u) << "streaming went on";
  EXPECT_EQ(count(messages, Received::Kind::pong), 1u) << "the ping was answered";
}

TEST(RunStream, KeepAliveGoesOutWhileAudioFlows) {
  WsServer server(silent);
  // The period is cut to 100 ms so that several keep-alives fit into the 800 ms of audio sent
  // below.
  Client client(server.url(), "secret-key", {.keep_alive = 100ms});
  const auto started = Clock::now();
  for (int n = 0; Clock::now() - started < 800ms; ++n) {
    client.audio.try_send(numbered_chunk(n));
    std::this_thread::sleep_for(20ms);
  }
  client.audio.reset();
  EXPECT_TRUE(client.result().ok());

  const auto record = server.connections().at(0);
  const auto messages = final_messages(record);
  std::vector<Clock::time_point> keep_alives;
  std::size_t audio_since_last = 0;
  // Walks the messages up to Finalize. Any text before it must be a keep-alive, and at least one
  // chunk must have come since the previous one, so the keep-alives are shown not to depend on a
  // pause in the audio.
  for (const auto& m : messages) {
    if (m.kind == Received::Kind::binary) ++audio_since_last;
    if (m.kind != Received::Kind::text) continue;
    if (m.payload == kFinalize) break;
    ASSERT_EQ(m.payload, kKeepAlive);
    EXPECT_GT(audio_since_last, 0u) << "audio flows between keep-alives";
    audio_since_last = 0;
    keep_alives.push_back(m.at);
  }
  // About seven periods fit into 800 ms; asking for five leaves room for late timers. The check
  // also guarantees that `front()` exists.
  ASSERT_GE(keep_alives.size(), 5u);
  EXPECT_GE(keep_alives.front() - record->accepted, 100ms) << "the first one comes a period after the start";
  // Holds every text of the exchange, not just the late ones. If the last two are Finalize and
  // CloseStream, no keep-alive came between or after them.
  const auto after_finalize = texts(messages);
  EXPECT_EQ(std::vector(after_finalize.end() - 2, after_finalize.end()), (std::vector{kFinalize, kCloseStream}))
      << "no keep-alive once streaming has ended";
}

TEST(RunStream, SocketBrokenWhileSendingFailsTheStream) {
  std::atomic<bool> break_now = false;
  WsServer server(
      [&](Connection& c) -> net::awaitable<void> {
        // A server that does not read, together with the small receive buffer, soon fills the
        // connection, so the client's writes stall.
        co_await c.accept(/*reading=*/false);
        co_await c.until_set(break_now);
        c.reset_tcp();
      },
      {.tls = std::nullopt, .receive_buffer = 4096});
  Client client(server.url());
  // The server reads nothing, so the client ends up waiting in a send; once it has stopped
  // taking audio for a while, the connection breaks under it.
  auto last_taken = Clock::now();
  // Each chunk taken restarts the 300 ms. The loop ends only when the audio channel has stayed
  // full for that long, which means the client has stopped draining it.
  while (Clock::now() - last_taken < 300ms) {
    if (client.audio.try_send(numbered_chunk(0)) == TrySend::sent) {
      last_taken = Clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  break_now = true;

  const auto& result = client.result();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message().starts_with("send failed: ")) << result.error().message();
  EXPECT_EQ(client.all_events(), (std::vector{kConnected, closed(result.error().message())}));
}

TEST(RunStream, EndsWhenNobodyTakesItsEvents) {
  std::atomic<bool> listener_gone = false;
  WsServer server([&](Connection& c) -> net::awaitable<void> {
    co_await c.accept();
    // Holds the result back until the receiver is gone, so that the client has an event it cannot
    // deliver.
    co_await c.until_set(listener_gone);
    co_await c.text(kResultOne);
    co_await c.until_client_leaves();
  });
  Client client(server.url());
  // Only the event side is dropped. `audio` stays open, so the end of audio cannot be what
  // finishes the run.
  client.events.reset();
  listener_gone = true;
  EXPECT_TRUE(client.result().ok()) << "the audio channel is still open; only the gone listener ends it";
  // Even without a listener the client takes its orderly leave and sends both closing messages.
  EXPECT_EQ(texts(final_messages(server.connections().at(0))), (std::vector{kFinalize, kCloseStream}));
}

// A file for the test's certificate authority, removed afterwards.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    // `mkstemp` writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/quornvale-ca-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path_ = name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a client can read it.
    std::ofstream(path_) << contents;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Trusts the test's authority for the clients started while it lives.
class TrustedAuthority {
 public:
  // OpenSSL reads this variable when it loads its default certificate locations. It applies to the
  // whole process, so it must be set before a client starts and covers all clients until the
  // destructor removes it.
  explicit TrustedAuthority(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }
  ~TrustedAuthority() { unsetenv("SSL_CERT_FILE"); }
};

TEST(RunStream, TlsChecksTheServerCertificate) {
  const auto pki = testing::make_test_pki("DNS:localhost");
  const TempFile authority(pki.authority_pem);
  WsServer server(
      [](Connection& c) -> net::awaitable<void> {
        co_await c.accept();
        co_await c.text(kResultOne);
        co_await c.close("bye");
      },
      {.tls = std::pair{pki.certificate_pem, pki.key_pem}});
  const struct {
    std::string name;
    bool trusted;
    std::string host;
    bool connects;
  } cases[] = {
      {"trusted authority, the certificate's name", true, "localhost", true},
      {"unknown authority", false, "localhost", false},
      {"trusted authority, another name", true, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    // Lives for one case only and is declared before the client, so the authority stays trusted
    // until that client is gone. The untrusted row runs with the variable unset.
    std::optional<TrustedAuthority> trust;
    if (c.trusted) trust.emplace(authority.path());
    Client client(server.url(c.host));
    const auto& result = client.result();
    if (c.connects) {
      EXPECT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(client.all_events(), (std::vector{kConnected, kOne, closed("bye")})) << c.name;
      // The client must also send the host name in the TLS handshake, where a server can use it to
      // choose its certificate.
      EXPECT_EQ(server.connections().back()->server_name(), "localhost") << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().message(), "transcription connect failed") << c.name;
      EXPECT_TRUE(client.all_events().empty()) << c.name;
    }
  }
}

TEST(RunStream, ManyTlsClientsAtOnce) {
  const auto pki = testing::make_test_pki("DNS:localhost");
  const TempFile authority(pki.authority_pem);
  const TrustedAuthority trust(authority.path());
  WsServer server(silent, {.tls = std::pair{pki.certificate_pem, pki.key_pem}});
  std::vector<std::unique_ptr<Client>> clients;
  // All eight clients are started before any is waited for, so their handshakes can overlap. The
  // window of 50 ms keeps their endings short.
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<Client>(server.url("localhost"), "secret-key", StreamTimings{.late_results = 50ms}));
  }
  for (auto& client : clients) {
    client->audio.try_send(numbered_chunk(1));
    client->audio.reset();
  }
  for (auto& client : clients) {
    EXPECT_TRUE(client->result().ok()) << client->result().error().message();
    EXPECT_EQ(client->all_events(), (std::vector{kConnected, closed("audio ended")}));
  }
  EXPECT_EQ(server.connections().size(), clients.size());
}

TEST(DeepgramTranscriber, SessionReconnectsWhenTheServiceDrops) {
  WsServer server([](Connection& c) -> net::awaitable<void> {
    // Connections count from 0: the first is accepted and dropped, the next two are refused and
    // the fourth stays up.
    const auto index = c.record().index;
    if (index == 1 || index == 2) {
      co_await c.refuse(503);
    } else if (index == 0) {
      co_await c.accept();
      co_await c.close("server restart");
    } else {
      co_await silent(c);
    }
  });
  runtime::Runtime rt(2, 1);
  auto [frames_tx, frames_rx] = runtime::bounded<types::Frame>(512);
  auto [sources_tx, sources_rx] = runtime::unbounded<session::SourceEvent>();
  auto [events_tx, events_rx] = runtime::bounded<SessionEvent>(256);
  auto [stop_tx, stop_rx] = runtime::watch(false);
  // Four waits allow four attempts; the script uses up three of them before a connection holds.
  const std::vector<Clock::duration> backoff = {50ms, 100ms, 150ms, 200ms};
  rt.spawn(session::supervise({backoff, 20ms}, std::move(frames_rx), std::move(sources_rx), std::move(events_tx),
                              std::move(stop_rx), std::make_shared<DeepgramTranscriber>(server.url(), "secret-key")));

  const auto reconnecting = [](std::uint32_t attempt) {
    return SessionEvent{CaptureStatus::Reconnecting{attempt, "Transcription dropped. Reconnecting."}};
  };
  // Refused connections send no events of their own, so attempts 2 and 3 follow directly after
  // attempt 1. The second Connected belongs to the fourth connection.
  const SessionEvent expected[] = {
      {kConnected}, {closed("server restart")}, reconnecting(1), reconnecting(2), reconnecting(3), {kConnected},
  };
  for (const auto& e : expected) EXPECT_EQ(testing::next_within(rt, events_rx), e);

  // Audio now reaches the fourth connection as 20 ms chunks.
  frames_tx.try_send({std::vector<std::int16_t>(960, 100), Channel::mic});
  const auto live = server.connections().at(3);
  // The 960 samples sent above make up three chunks at 320 frames each, hence the three binary
  // messages.
  EXPECT_TRUE(live->wait_until([](const std::vector<Received>& m) { return count(m, Received::Kind::binary) >= 3; }));
  // A chunk has 320 frames of 2 channels with 2 bytes each: 1,280 bytes.
  EXPECT_EQ(live->messages().front().payload.size(), 1280u);

  // The supervisor closes the audio channel, waits for the transcriber and forwards its late
  // events before it reports its own stop. That fixes the order checked here, and the channel ends
  // after it.
  stop_tx.send(true);
  EXPECT_EQ(testing::next_within(rt, events_rx), SessionEvent{closed("audio ended")});
  EXPECT_EQ(testing::next_within(rt, events_rx), SessionEvent{CaptureStatus::Stopped{"stopped"}});
  EXPECT_EQ(testing::next_within(rt, events_rx), std::nullopt);

  const auto connections = server.connections();
  ASSERT_EQ(connections.size(), 4u);
  // Compares the gap before each new connection with its wait: at least 50, 100 and 150 ms. Only
  // lower bounds are checked, as connecting takes time too.
  for (std::size_t i = 0; i + 1 < connections.size(); ++i) {
    EXPECT_GE(connections[i + 1]->accepted - connections[i]->accepted, backoff[i]) << "before attempt " << i + 1;
  }
}

}  // namespace
}  // namespace quornvale_core::deepgram
