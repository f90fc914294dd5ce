/*
 * Runs a scripted WebSocket server for tests on a loopback port, with its own io_context and a
 * single thread. The accept loop gives each connection a ConnectionRecord and a Session, plain or
 * over TLS. The session reads the upgrade request and then hands control to the script, which
 * decides whether to accept or refuse it. What the client sends is collected in the record, which
 * the test thread reads or waits on under the record's mutex. Destroying the server stops the
 * io_context and joins the thread before the shared state is freed.
 */
#include "ws_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <type_traits>

namespace quornvale_core::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Makes an awaited operation return its error as a value instead of throwing, so a client that
// disconnects does not end a script with an exception.
constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<ssl::stream<beast::tcp_stream>>;

// One client connection. The serve coroutine and, once accept has started it, read_all each hold a
// shared_ptr to the session, so it lives until the later of the two ends.
template <class Socket>
class Session : public Connection, public std::enable_shared_from_this<Session<Socket>> {
 public:
  template <class... Args>
  Session(std::shared_ptr<ConnectionRecord> record, const WsServer::Script& script, Args&&... socket_args)
      : Connection(std::move(record)), script_(script), socket_(std::forward<Args>(socket_args)...) {}

  // The TLS handshake, the upgrade request, then the script.
  static net::awaitable<void> serve(std::shared_ptr<Session> self) {
    if constexpr (std::is_same_v<Socket, TlsSocket>) {
      const auto [error] = co_await self->socket_.next_layer().async_handshake(ssl::stream_base::server, kAsTuple);
      if (error) {
        self->record_->mark_gone();
        co_return;
      }
      // Null when the client sent no server name in its handshake; the record then holds an empty
      // string.
      const char* name = SSL_get_servername(self->socket_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
      self->record_->set_server_name(name ? name : "");
    }
    // The request is read as plain HTTP first, so that its target and authorization are recorded
    // before the script runs and the script can still answer with an HTTP status.
    const auto [error, size] = co_await http::async_read(self->socket_.next_layer(), self->buffer_, self->request_, kAsTuple);
    if (error) {
      self->record_->mark_gone();
      co_return;
    }
    self->record_->set_request(std::string(self->request_[http::field::authorization]),
                               std::string(self->request_.target()));
    co_await self->script_(*self);
    // When a reader runs, it reports the departure itself, perhaps well after the script has
    // ended. Without one, this is what releases those waiting on the record.
    if (!self->reading_) self->record_->mark_gone();
  }

  // With `reading` false, nothing reads the client's messages after the handshake, so they are not
  // recorded and stay in the transport's buffers.
  net::awaitable<void> accept(bool reading) override {
    // Captures the record and not the session, because a session pointer stored in its own socket
    // would keep the session alive forever.
    socket_.control_callback([record = record_](websocket::frame_type kind, beast::string_view payload) {
      // read_all records the close frame together with its reason, so adding it here would list it
      // twice.
      if (kind == websocket::frame_type::close) return;
      const auto as = kind == websocket::frame_type::ping ? Received::Kind::ping : Received::Kind::pong;
      record->add({as, std::string(payload), Clock::now()});
    });
    const auto [error] = co_await socket_.async_accept(request_, kAsTuple);
    if (error) {
      record_->mark_gone();
    } else if (reading) {
      reading_ = true;
      // The reader runs beside the script, which can go on writing while messages are recorded.
      net::co_spawn(socket_.get_executor(), read_all(this->shared_from_this()), net::detached);
    }
  }

  // Writes beneath the WebSocket layer, since no upgrade has taken place, then ends the sending
  // side so that the client sees the end of the stream.
  net::awaitable<void> refuse(unsigned status) override {
    http::response<http::string_body> response(static_cast<http::status>(status), request_.version());
    response.keep_alive(false);
    response.prepare_payload();
    co_await http::async_write(socket_.next_layer(), response, kAsTuple);
    end_tcp();
  }

  net::awaitable<void> text(std::string_view message) override { co_await write(true, message); }
  net::awaitable<void> binary(std::string_view message) override { co_await write(false, message); }

  net::awaitable<void> ping() override {
    const websocket::ping_data none;
    co_await socket_.async_ping(none, kAsTuple);
  }

  // The reason may have at most 123 bytes: a control frame carries 125, and the status code takes
  // two.
  net::awaitable<void> close(std::string_view reason) override {
    const websocket::close_reason why(websocket::close_code::normal, reason);
    co_await socket_.async_close(why, kAsTuple);
  }

  // A default close_reason has no code, so the close frame goes out with an empty payload.
  net::awaitable<void> close_without_status() override {
    const websocket::close_reason none;
    co_await socket_.async_close(none, kAsTuple);
  }

  // Ends only the sending direction and sends no close frame; a running reader still records what
  // the client sends afterwards.
  void end_tcp() override {
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  void reset_tcp() override {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(socket_).socket();
    // Lingering for zero seconds makes the close below discard unsent data and send a reset
    // instead of an orderly end, so it must be set first.
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

 private:
  static net::awaitable<void> read_all(std::shared_ptr<Session> self) {
    for (;;) {
      // async_read appends to the buffer, so without this each message would begin with the
      // previous ones.
      self->buffer_.clear();
      const auto [error, size] = co_await self->socket_.async_read(self->buffer_, kAsTuple);
      const auto at = Clock::now();
      if (error) {
        // This error means that a close frame arrived. Other errors, such as a dropped connection,
        // add no message and only mark the client gone.
        if (error == websocket::error::closed) {
          const auto& why = self->socket_.reason();
          self->record_->add({Received::Kind::close, std::string(why.reason.data(), why.reason.size()), at});
        }
        // Comes after the close message is added, so a waiter woken by the departure already finds
        // that message.
        self->record_->mark_gone();
        co_return;
      }
      const auto kind = self->socket_.got_text() ? Received::Kind::text : Received::Kind::binary;
      self->record_->add({kind, beast::buffers_to_string(self->buffer_.data()), at});
    }
  }

  // The payload is not copied, so the characters behind `message` must stay valid until the write
  // completes. The text flag stays set on the stream, which is why it is chosen anew before each
  // message.
  net::awaitable<void> write(bool as_text, std::string_view message) {
    socket_.text(as_text);
    const auto payload = net::buffer(message);
    co_await socket_.async_write(payload, kAsTuple);
  }

  const WsServer::Script& script_;
  Socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  bool reading_ = false;
};

}  // namespace

std::string ConnectionRecord::authorization() const {
  std::lock_guard lock(mutex_);
  return authorization_;
}

std::string ConnectionRecord::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

std::string ConnectionRecord::server_name() const {
  std::lock_guard lock(mutex_);
  return server_name_;
}

std::vector<Received> ConnectionRecord::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// Wakes when `done` holds, the client has gone or time runs out, and then asks `done` once more. A
// client that sent what was expected and left therefore still gives true. `done` runs with the
// mutex held, so it must use the vector it is given and not call messages().
bool ConnectionRecord::wait_until(const std::function<bool(const std::vector<Received>&)>& done,
                                  Clock::duration timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return done(messages_) || gone_; });
  return done(messages_);
}

bool ConnectionRecord::client_gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

void ConnectionRecord::set_request(std::string authorization, std::string target) {
  std::lock_guard lock(mutex_);
  authorization_ = std::move(authorization);
  target_ = std::move(target);
}

void ConnectionRecord::set_server_name(std::string name) {
  std::lock_guard lock(mutex_);
  server_name_ = std::move(name);
}

void ConnectionRecord::add(Received message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  // Notified after the lock is released, so a woken thread does not at once block on the mutex.
  changed_.notify_all();
}

void ConnectionRecord::mark_gone() {
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  changed_.notify_all();
}

// Waiting conditions are passed as named values: g++ 12 mishandles class-type temporaries in
// a co_await expression.
net::awaitable<void> Connection::poll(const std::function<bool()>& done) {
  const auto executor = co_await net::this_coro::executor;
  net::steady_timer timer(executor);
  // Also ends when the client leaves, so returning does not prove that `done` held. Sleeping on a
  // timer, where a condition variable would block, leaves the server's only thread free for other
  // sessions.
  while (!done() && !record_->client_gone()) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(kAsTuple);
  }
}

// The flag is held by reference and must outlive the wait.
net::awaitable<void> Connection::until_set(const std::atomic<bool>& flag) {
  const std::function<bool()> done = [&flag] { return flag.load(); };
  co_await poll(done);
}

// Looks for an exact match in everything recorded so far, so a text that came before the call
// counts at once. It needs accept with `reading` true, as otherwise no text is recorded.
net::awaitable<void> Connection::until_text(std::string_view text) {
  const std::function<bool()> done = [this, text] {
    const auto messages = record_->messages();
    return std::ranges::any_of(messages, [&](const Received& m) { return m.kind == Received::Kind::text && m.payload == text; });
  };
  co_await poll(done);
}

// Counts from the start of the connection, not from the call: with two binaries already recorded,
// a count of 3 waits for one more.
net::awaitable<void> Connection::until_binaries(std::size_t count) {
  const std::function<bool()> done = [this, count] {
    const auto messages = record_->messages();
    return static_cast<std::size_t>(std::ranges::count(messages, Received::Kind::binary, &Received::kind)) >= count;
  };
  co_await poll(done);
}

// Depends on the reader to notice the departure, so the script must have accepted with `reading`
// true.
net::awaitable<void> Connection::until_client_leaves() {
  const std::function<bool()> never = [] { return false; };
  co_await poll(never);
}

// Sessions and the thread keep references into this object, so it is held by pointer and its
// address stays fixed.
struct WsServer::State {
  // Declared before the io_context, so that they outlive the sessions it holds.
  Script script;
  std::optional<ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable accepted;
  std::vector<std::shared_ptr<ConnectionRecord>> records;

  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
      // An accept error ends the loop for good, and no further connections are taken.
      if (error) co_return;
      std::shared_ptr<ConnectionRecord> record;
      {
        std::lock_guard lock(mutex);
        // The index is the list's size under the same lock as the push, so connections are
        // numbered 0, 1, 2 in the order of acceptance.
        record = std::make_shared<ConnectionRecord>(records.size(), Clock::now());
        records.push_back(record);
      }
      accepted.notify_all();
      // Sends small frames at once instead of holding them back to be merged.
      socket.set_option(tcp::no_delay(true));
      if (tls) {
        auto session = std::make_shared<Session<TlsSocket>>(record, script, std::move(socket), *tls);
        net::co_spawn(io, Session<TlsSocket>::serve(std::move(session)), net::detached);
      } else {
        auto session = std::make_shared<Session<PlainSocket>>(record, script, std::move(socket));
        net::co_spawn(io, Session<PlainSocket>::serve(std::move(session)), net::detached);
      }
    }
  }
};

WsServer::WsServer(Script script, Options options) : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  if (options.tls) {
    auto& context = state_->tls.emplace(ssl::context::tls_server);
    context.use_certificate_chain(net::buffer(options.tls->first));
    context.use_private_key(net::buffer(options.tls->second), ssl::context::pem);
  }
  auto& acceptor = state_->acceptor;
  acceptor.open(tcp::v4());
  // Set before listening, so that accepted sockets inherit the size from the start of their
  // connection.
  if (options.receive_buffer > 0) acceptor.set_option(net::socket_base::receive_buffer_size(options.receive_buffer));
  // Port 0 lets the system pick a free port, which port() reads back.
  acceptor.bind({net::ip::make_address_v4("127.0.0.1"), 0});
  acceptor.listen();
  // Queued before the thread starts, because run() would return at once if it found no work.
  net::co_spawn(state_->io, state_->accept_loop(), net::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

WsServer::~WsServer() {
  // Suspended sessions are not resumed after this; they are destroyed with the io_context. A
  // script that blocks the thread delays the join until it returns.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t WsServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string WsServer::url(std::string_view host, std::string_view path) const {
  return std::string(state_->tls ? "wss://" : "ws://") + std::string(host) + ":" + std::to_string(port()) +
         std::string(path);
}

// The list is a copy that shares the records, so they can still be read after the server has gone.
std::vector<std::shared_ptr<ConnectionRecord>> WsServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

// Counts accepted TCP connections, before any TLS handshake or upgrade request, so a counted
// record may still have an empty target.
bool WsServer::wait_for_connections(std::size_t count, Clock::duration timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->accepted.wait_for(lock, timeout, [&] { return state_->records.size() >= count; });
}

}  // namespace quornvale_core::testing
