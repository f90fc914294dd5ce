#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "net/http_types.hpp"

// The service's sockets: an HTTP server for the web service and a WebSocket server for the
// speech-to-text service, both on loopback. Everything that speaks HTTP or WebSocket lives behind
// this header; the handlers see plain requests, responses and messages.
namespace quornvale_devservice::net {

using quornvale_core::Result;

// Answers one request. An exception it throws becomes a 500 reply; the connection lives on.
using HttpHandler = std::function<Response(const Request&)>;

// The service's side of one WebSocket conversation. Every call returns the text messages to
// send back, in order. Its calls, its opener and its destruction run one at a time on the
// listener's workers, never on the threads of the sockets.
class StreamSession {
 public:
  virtual ~StreamSession() = default;
  virtual std::vector<std::string> audio(std::string_view bytes) = 0;
  virtual std::vector<std::string> text(std::string_view message) = 0;
  // After the client asked to end the stream: what `text` returned is sent, then a normal close.
  virtual bool ended() const = 0;
  // The conversation is over; `how` says how it ended, for the service's log.
  virtual void finished(std::string_view how) { (void)how; }
};

// What becomes of an upgrade request: a session, or a refusal with an HTTP status and body, or
// with `close_reason`: the socket is then accepted and closed at once with that reason (1013, try
// again later), which a streaming client shows where it would not show an HTTP status.
struct Upgrade {
  std::unique_ptr<StreamSession> session;
  unsigned status = 401;
  std::string body;
  std::string close_reason;
  // What the session holds while its socket lasts (its place among the open streams): let go of
  // on the sockets' threads just before the socket ends, however it ends, so that a client that
  // saw the end finds it free, even while the session's own end still waits for the workers.
  std::shared_ptr<void> held;
};
using StreamOpener = std::function<Upgrade(const Request&)>;

struct Limits {
  std::size_t body = 1 << 20;     // HTTP request bodies; larger ones get 413
  std::size_t message = 1 << 20;  // WebSocket messages; larger ones close the socket (1009)
  // A stream with neither a message from the client nor a finished write for this long is closed
  // (1011), as the real service closes a silent stream.
  std::chrono::milliseconds stream_idle = std::chrono::seconds(10);
  // A closing handshake that the client does not complete in this long is cut: a client that
  // never answers a close holds its socket no longer.
  std::chrono::milliseconds close_wait = std::chrono::seconds(3);
};

struct ListenerSettings {
  // The threads that run the sockets and the HTTP handlers.
  unsigned threads = 2;
  // The threads that run the stream openers and sessions, which may take long (recognition), so
  // that the sockets never wait for them.
  unsigned workers = 2;
  // Open sockets of both servers at most, whatever they do (HTTP, upgrading, streaming, refused,
  // closing): a further one makes the connection that has waited idle the longest close, or is
  // closed itself when none is idle.
  std::size_t connections = 512;
};

// Thread safety: any thread. Destroying it stops every server and waits for its threads.
// Out of descriptors, the servers close idle connections and pause accepting rather than retry
// at once.
class Listener {
 public:
  explicit Listener(ListenerSettings settings = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listen on `host`:`port` (0: a free port); the result is the port bound.
  Result<std::uint16_t> serve_http(const std::string& host, std::uint16_t port, HttpHandler handler,
                                   Limits limits = {});
  Result<std::uint16_t> serve_stream(const std::string& host, std::uint16_t port, StreamOpener opener,
                                     Limits limits = {});
  // Stops every server and waits for the threads: after it, no handler or opener is called.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quornvale_devservice::net
