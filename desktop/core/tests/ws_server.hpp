#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A WebSocket service of our own on 127.0.0.1, plain or TLS, standing in for the
// speech-to-text service: it records what each connection brings and plays a script of
// replies.
namespace quornvale_core::testing {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// One message from the client, with the moment the server had read it.
struct Received {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind;
  std::string payload;  // the close message's reason for `close`
  Clock::time_point at;
};

// What one connection brought.
//
// Thread safety: any thread.
class ConnectionRecord {
 public:
  ConnectionRecord(std::size_t index, Clock::time_point accepted) : index(index), accepted(accepted) {}

  const std::size_t index;  // 0 for the first connection
  const Clock::time_point accepted;

  // Of the upgrade request; empty until it has been read.
  std::string authorization() const;
  std::string target() const;
  // The server name the client indicated in its TLS handshake.
  std::string server_name() const;

  std::vector<Received> messages() const;
  // Waits until `done` holds for the messages so far, or the client has gone and it still
  // does not hold; false then, or after `timeout`.
  bool wait_until(const std::function<bool(const std::vector<Received>&)>& done,
                  Clock::duration timeout = std::chrono::seconds(10)) const;
  bool client_gone() const;

  // For the server.
  void set_request(std::string authorization, std::string target);
  void set_server_name(std::string name);
  void add(Received message);
  void mark_gone();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string authorization_;
  std::string target_;
  std::string server_name_;
  std::vector<Received> messages_;
  bool gone_ = false;
};

// The server's side of one connection, as a script drives it. Everything runs on the
// server's thread; failures of the actions are ignored (the client may be gone). Scripts keep
// co_await out of conditions: g++ 12 miscompiles `if (co_await …)` around a long wait.
class Connection {
 public:
  virtual ~Connection() = default;

  ConnectionRecord& record() { return *record_; }

  // Accepts the upgrade; with `reading`, every message the client sends from now on is read
  // and recorded. A failed handshake counts as the client gone.
  virtual net::awaitable<void> accept(bool reading = true) = 0;
  // Answers the upgrade request with this HTTP status instead, and closes.
  virtual net::awaitable<void> refuse(unsigned status) = 0;
  // The texts must outlive the call.
  virtual net::awaitable<void> text(std::string_view message) = 0;
  virtual net::awaitable<void> binary(std::string_view message) = 0;
  virtual net::awaitable<void> ping() = 0;
  // A close message with status 1000 and `reason`.
  virtual net::awaitable<void> close(std::string_view reason) = 0;
  // An empty close message, without a status.
  virtual net::awaitable<void> close_without_status() = 0;
  // Ends the TCP stream (FIN) without a close message.
  virtual void end_tcp() = 0;
  // Resets the TCP connection (RST).
  virtual void reset_tcp() = 0;

  // These wait, looking every 2 ms, until their condition holds or the client has gone.
  net::awaitable<void> until_set(const std::atomic<bool>& flag);
  net::awaitable<void> until_text(std::string_view text);
  net::awaitable<void> until_binaries(std::size_t count);
  net::awaitable<void> until_client_leaves();

 protected:
  explicit Connection(std::shared_ptr<ConnectionRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<ConnectionRecord> record_;

 private:
  net::awaitable<void> poll(const std::function<bool()>& done);
};

struct WsServerOptions {
  // PEM certificate chain and key; TLS when given.
  std::optional<std::pair<std::string, std::string>> tls;
  // SO_RCVBUF of accepted sockets, so that a server that stops reading soon blocks the client.
  int receive_buffer = 0;
};

// Thread safety: any thread; the script runs on the server's own thread.
class WsServer {
 public:
  using Script = std::function<net::awaitable<void>(Connection&)>;
  using Options = WsServerOptions;

  explicit WsServer(Script script, Options options = {});
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t port() const;
  // "ws://{host}:{port}{path}", or "wss://…" with TLS.
  std::string url(std::string_view host = "127.0.0.1", std::string_view path = "/") const;

  std::vector<std::shared_ptr<ConnectionRecord>> connections() const;
  // Waits until `count` connections have been accepted; false after `timeout`.
  bool wait_for_connections(std::size_t count, Clock::duration timeout = std::chrono::seconds(10)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quornvale_core::testing
