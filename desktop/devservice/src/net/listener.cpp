#include "net/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <thread>

#include "log.hpp"
#include "net/connections.hpp"

namespace quornvale_devservice::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using quornvale_core::Error;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// A client gets this long to send a request's header and body, or to take a reply.
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr std::size_t kHeaderLimit = 16 * 1024;
// How often a stream's watchdog looks at it.
constexpr auto kWatchdogTick = std::chrono::milliseconds(100);
// Out of descriptors: the pause before the next accept, after an idle connection was closed to
// make room, and the first and longest pause while every connection is busy.
constexpr auto kAfterMakingRoom = std::chrono::milliseconds(1);
constexpr auto kFirstWait = std::chrono::milliseconds(50);
constexpr auto kLongestWait = std::chrono::seconds(1);

auto logger() { return quornvale_core::log::logger("quornvale_devservice::net"); }

std::string json_error(std::string_view message) { return R"({"error":")" + std::string(message) + R"("})"; }

template <class Fields>
Headers headers_of(const Fields& fields) {
  Headers headers;
  for (const auto& field : fields) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return headers;
}

template <class Body>
Request request_of(const http::request<Body>& message, const beast::tcp_stream& stream) {
  Request request;
  beast::error_code ignored;
  request.port = stream.socket().local_endpoint(ignored).port();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.headers = headers_of(message);
  if constexpr (std::is_same_v<Body, http::string_body>) request.body = message.body();
  return request;
}

Response answer(const HttpHandler& handler, const Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    logger()->error("{} {} failed: {}", request.method, request.path(), e.what());
  } catch (...) {
    logger()->error("{} {} failed", request.method, request.path());
  }
  Response failed;
  failed.status = 500;
  failed.set_header("Content-Type", "application/json");
  failed.body = json_error("Something went wrong on our side.");
  return failed;
}

// A reply written whole, with its length.
asio::awaitable<beast::error_code> write_whole(beast::tcp_stream& stream, const Response& response, unsigned version,
                                               bool keep_alive) {
  http::response<http::string_body> message(static_cast<http::status>(response.status), version);
  for (const auto& [name, value] : response.headers) message.set(name, value);
  message.body() = response.body;
  message.keep_alive(keep_alive);
  message.prepare_payload();
  const auto [error, written] = co_await http::async_write(stream, message, kAsTuple);
  co_return error;
}

// A reply streamed in chunks: each chunk is written and flushed as soon as it is due.
asio::awaitable<beast::error_code> write_chunked(beast::tcp_stream& stream, const Response& response, unsigned version,
                                                 bool keep_alive) {
  http::response<http::empty_body> message(static_cast<http::status>(response.status), version);
  for (const auto& [name, value] : response.headers) message.set(name, value);
  message.keep_alive(keep_alive);
  message.chunked(true);
  http::response_serializer<http::empty_body> serializer(message);
  const auto [header_error, header_size] = co_await http::async_write_header(stream, serializer, kAsTuple);
  if (header_error) co_return header_error;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < response.chunks.size(); ++i) {
    if (i > 0 && response.chunk_pause_ms > 0) {
      pause.expires_after(std::chrono::milliseconds(response.chunk_pause_ms));
      co_await pause.async_wait(kAsTuple);
    }
    const auto chunk = http::make_chunk(asio::buffer(response.chunks[i]));
    const auto [error, size] = co_await asio::async_write(stream, chunk, kAsTuple);
    if (error) co_return error;
  }
  const auto last = http::make_chunk_last();
  const auto [error, size] = co_await asio::async_write(stream, last, kAsTuple);
  co_return error;
}

// A connection's socket, shared with what may close it from another thread to make room. All
// but its destruction runs on the connection's strand.
struct Link {
  explicit Link(tcp::socket socket) : stream(std::move(socket)) {}

  // Ends the socket, letting go first of what the connection holds until then.
  void hang_up() {
    held.reset();
    beast::error_code ignored;
    stream.socket().close(ignored);
  }

  beast::tcp_stream stream;
  std::shared_ptr<void> held;  // see Upgrade::held
  // Waiting for its client: only then may it be closed, never in the middle of an answer.
  bool waiting = false;
};

// A connection's place among the listener's connections, given up when the connection ends.
class Registration {
 public:
  Registration(std::shared_ptr<Connections> connections, Connections::Handle handle)
      : connections_(std::move(connections)), handle_(std::move(handle)) {}
  Registration(Registration&& other) noexcept = default;
  Registration& operator=(Registration&&) = delete;
  ~Registration() { end(); }

  void idle(Link& link, bool idle) const {
    link.waiting = idle;
    connections_->set_idle(handle_, idle);
  }
  void end() {
    if (handle_) connections_->remove(handle_);
    handle_.reset();
  }

 private:
  std::shared_ptr<Connections> connections_;
  Connections::Handle handle_;
};

struct HttpSite {
  HttpHandler handler;
  Limits limits;
};

// One HTTP connection: requests one after the other while the client keeps it alive.
asio::awaitable<void> serve_http_connection(std::shared_ptr<Link> link, Registration registration,
                                            std::shared_ptr<HttpSite> site) {
  auto& stream = link->stream;
  // A streamed reply's chunks go out as they come, never held back to be merged.
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(site->limits.body);
    stream.expires_after(kHttpTimeout);
    registration.idle(*link, true);
    const auto [read_error, size] = co_await http::async_read(stream, buffer, parser, kAsTuple);
    registration.idle(*link, false);
    if (read_error == http::error::end_of_stream || read_error == asio::error::eof ||
        read_error == beast::error::timeout || read_error == asio::error::connection_reset ||
        read_error == asio::error::operation_aborted || read_error == asio::error::bad_descriptor) {
      break;
    }
    if (read_error) {
      // A body over the limit or a request that is not HTTP: say so, then hang up.
      Response refused;
      refused.status = read_error == http::error::body_limit ? 413 : 400;
      refused.set_header("Content-Type", "application/json");
      refused.body =
          json_error(refused.status == 413 ? "The request body is too large." : "That is not a request we understand.");
      logger()->info("refused a request: {}", read_error.message());
      co_await write_whole(stream, refused, 11, false);
      break;
    }
    const auto& message = parser.get();
    const bool keep_alive = message.keep_alive();
    const Request request = request_of(message, stream);
    const Response response = answer(site->handler, request);
    stream.expires_after(kHttpTimeout);
    const auto write_error = response.chunks.empty()
                                 ? co_await write_whole(stream, response, message.version(), keep_alive)
                                 : co_await write_chunked(stream, response, message.version(), keep_alive);
    if (write_error || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

struct StreamSite {
  StreamOpener opener;
  Limits limits;
  asio::thread_pool::executor_type workers;
};

// Runs `work` on the workers; the caller resumes on its own executor with the result, or with
// what `work` threw.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> on_workers(asio::thread_pool::executor_type workers, Work work) {
  co_return co_await asio::co_spawn(
      workers, [&work]() -> asio::awaitable<std::invoke_result_t<Work&>> { co_return work(); }, asio::use_awaitable);
}

// The link's socket as the WebSocket layer sees it, which stays where the closer that makes room
// finds it. That layer also ends the socket itself (its teardown after a close handshake, a
// handshake that ran out of time): the customisation points below let go of what the link holds
// first there too.
class LinkStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  explicit LinkStream(Link& link) : link_(&link) {}

  executor_type get_executor() noexcept { return link_->stream.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return link_->stream.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return link_->stream.async_write_some(buffers, std::forward<Token>(token));
  }
  Link& link() const { return *link_; }

 private:
  Link* link_;
};

void beast_close_socket(LinkStream& stream) { stream.link().hang_up(); }

template <class Handler>
void async_teardown(beast::role_type role, LinkStream& stream, Handler&& handler) {
  stream.link().held.reset();
  beast::async_teardown(role, stream.link().stream, std::forward<Handler>(handler));
}

using Socket = websocket::stream<LinkStream>;

// One WebSocket conversation. Its reader and its watchdog run on the connection's strand; only
// the reader writes, except the watchdog's close, which it makes only while no write is pending.
// Its socket counts among the connections until it ends, and may be closed to make room while it
// waits for the client, and whenever it is closing.
struct Conversation {
  Conversation(std::shared_ptr<Link> link, Registration registration, std::unique_ptr<StreamSession> session,
               Limits limits)
      : link(std::move(link)),
        registration(std::move(registration)),
        socket(*this->link),
        session(std::move(session)),
        limits(limits) {}

  void waiting(bool waiting) { registration.idle(*link, closing || waiting); }
  void start_closing() {
    closing = true;
    waiting(true);
  }

  std::shared_ptr<Link> link;
  Registration registration;
  Socket socket;
  std::unique_ptr<StreamSession> session;
  Limits limits;
  Clock::time_point last_heard = Clock::now();
  std::optional<Clock::time_point> writing_since;
  bool working = false;  // the session is at work on what the client sent: not the client's silence
  bool closing = false;
  bool done = false;
};

// Ends a spawned task: whatever it threw is logged, never left to end a worker thread.
void log_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    logger()->error("a connection failed: {}", e.what());
  } catch (...) {
    logger()->error("a connection failed");
  }
}

asio::awaitable<void> watch_idle(std::shared_ptr<Conversation> c) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!c->done && !c->closing) {
    tick.expires_after(kWatchdogTick);
    co_await tick.async_wait(kAsTuple);
    const auto now = Clock::now();
    if (c->writing_since) {
      // A client that stopped reading: hang up on it rather than hold the conversation.
      if (now - *c->writing_since >= c->limits.stream_idle) {
        logger()->info("a speech-to-text client stopped reading; hanging up");
        c->link->hang_up();
        co_return;
      }
    } else if (!c->working && now - c->last_heard >= c->limits.stream_idle) {
      c->start_closing();
      logger()->info("closing a silent speech-to-text stream");
      const websocket::close_reason idle(websocket::close_code::internal_error,
                                         "NET-0001: no audio or KeepAlive received within the timeout window");
      co_await c->socket.async_close(idle, kAsTuple);
      co_return;
    }
  }
}

asio::awaitable<void> send_all(Conversation& c, const std::vector<std::string>& messages, bool& failed) {
  for (const auto& message : messages) {
    if (c.closing) co_return;
    c.socket.text(true);
    c.writing_since = Clock::now();
    const auto payload = asio::buffer(message);
    const auto [error, written] = co_await c.socket.async_write(payload, kAsTuple);
    c.writing_since.reset();
    if (error) {
      failed = true;
      co_return;
    }
  }
}

// How a conversation ended when the client's side ended it.
std::string ended_by_client(const Socket& socket, beast::error_code error) {
  if (error == websocket::error::closed) return "closed by the client (" + std::to_string(socket.reason().code) + ")";
  return "dropped without a close message (" + error.message() + ")";
}

// Ends a session on the workers, where it tells how its conversation ended: its end may wait for
// work it shares with other sessions.
asio::awaitable<void> end_session(std::unique_ptr<StreamSession> session, std::string how,
                                  asio::thread_pool::executor_type workers) {
  co_await on_workers(workers, [&session, &how] {
    session->finished(how);
    session.reset();
    return true;
  });
}

// Carries the conversation until either side ends it; says how it ended.
asio::awaitable<std::string> converse(std::shared_ptr<Conversation> c, asio::thread_pool::executor_type workers) {
  asio::co_spawn(co_await asio::this_coro::executor, watch_idle(c), log_failure);
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    c->waiting(true);
    const auto [read_error, size] = co_await c->socket.async_read(buffer, kAsTuple);
    c->waiting(false);
    if (read_error) co_return c->closing ? "closed by the service" : ended_by_client(c->socket, read_error);
    const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
    const bool text = c->socket.got_text();
    auto& session = *c->session;
    std::vector<std::string> replies;
    c->working = true;
    try {
      replies = co_await on_workers(workers, [&] { return text ? session.text(data) : session.audio(data); });
    } catch (const std::exception& e) {
      logger()->error("a speech-to-text stream failed: {}", e.what());
      c->working = false;
      co_return "closed by the service: the stream failed";
    }
    c->working = false;
    c->last_heard = Clock::now();
    bool failed = false;
    co_await send_all(*c, replies, failed);
    if (failed) co_return "dropped: a reply could not be sent";
    if (c->closing) co_return "closed by the service";
    if (c->session->ended()) {
      c->start_closing();
      const websocket::close_reason normal(websocket::close_code::normal);
      const auto [close_error] = co_await c->socket.async_close(normal, kAsTuple);
      co_return close_error ? "closed after CloseStream without the client's answer (" + close_error.message() + ")"
                            : "closed after CloseStream";
    }
  }
}

// One connection of the stream server: the upgrade request, the opener's verdict, the conversation.
asio::awaitable<void> serve_stream_connection(std::shared_ptr<Link> link, Registration registration,
                                              std::shared_ptr<StreamSite> site) {
  auto& stream = link->stream;
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kHeaderLimit);
  stream.expires_after(kHttpTimeout);
  registration.idle(*link, true);
  const auto [read_error, size] = co_await http::async_read(stream, buffer, parser, kAsTuple);
  registration.idle(*link, false);
  if (read_error) co_return;
  const auto& message = parser.get();
  const Request request = request_of(message, stream);

  Upgrade upgrade;
  if (!websocket::is_upgrade(message)) {
    upgrade.status = 426;
    upgrade.body = json_error("This address takes WebSocket connections only.");
  } else {
    try {
      upgrade = co_await on_workers(site->workers, [&] { return site->opener(request); });
    } catch (const std::exception& e) {
      logger()->error("opening a speech-to-text stream failed: {}", e.what());
      upgrade = Upgrade{nullptr, 500, json_error("The speech-to-text stream could not be opened."), {}, {}};
    }
  }
  if (!upgrade.session && upgrade.close_reason.empty()) {
    Response refused;
    refused.status = upgrade.status;
    refused.set_header("Content-Type", "application/json");
    refused.body = upgrade.body;
    co_await write_whole(stream, refused, message.version(), false);
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }

  stream.expires_never();
  link->held = std::move(upgrade.held);
  auto c = std::make_shared<Conversation>(std::move(link), std::move(registration), std::move(upgrade.session),
                                          site->limits);
  c->socket.read_message_max(site->limits.message);
  websocket::stream_base::timeout timeouts{};
  // Bounds the handshakes: a client that never answers a close, or stops reading, ends no later.
  timeouts.handshake_timeout = site->limits.close_wait;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  c->socket.set_option(timeouts);
  const auto [accept_error] = co_await c->socket.async_accept(message, kAsTuple);
  std::string how = accept_error ? "not accepted (" + accept_error.message() + ")" : "closed by the service";
  if (!accept_error && !c->session) {
    c->start_closing();
    const websocket::close_reason refused(websocket::close_code::try_again_later, upgrade.close_reason);
    co_await c->socket.async_close(refused, kAsTuple);
  } else if (!accept_error) {
    how = co_await converse(c, site->workers);
  }
  c->done = true;
  // The socket ends first: until then it counts among the connections. The session's end may wait
  // for the workers: what it held was let go of as the socket ended.
  c->link->hang_up();
  c->registration.end();
  if (c->session) co_await end_session(std::move(c->session), std::move(how), site->workers);
}

bool out_of_descriptors(const beast::error_code& error) {
  return error == asio::error::no_descriptors ||
         error == beast::errc::make_error_code(beast::errc::too_many_files_open_in_system);
}

template <class Site, class Serve>
asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Site> site, Serve serve,
                                  std::shared_ptr<Connections> connections, std::size_t most) {
  asio::steady_timer pause(acceptor->get_executor());
  auto wait = kFirstWait;
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(kAsTuple);
    if (error == asio::error::operation_aborted) co_return;
    if (out_of_descriptors(error)) {
      // Accepting again at once would fail again: make room, or give busy connections time to end.
      if (connections->close_oldest_idle()) {
        pause.expires_after(kAfterMakingRoom);
      } else {
        pause.expires_after(wait);
        wait = std::min<std::chrono::milliseconds>(wait * 2, kLongestWait);
      }
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    if (error) continue;
    wait = kFirstWait;
    if (connections->size() >= most && !connections->close_oldest_idle()) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Each connection on a strand of its own: its parts never run at once, other connections do.
    const auto strand = asio::make_strand(acceptor->get_executor());
    auto link = std::make_shared<Link>(std::move(socket));
    auto handle = connections->add([strand, link] {
      asio::post(strand, [link] {
        if (link->waiting) link->hang_up();
      });
    });
    asio::co_spawn(strand, serve(std::move(link), Registration{connections, std::move(handle)}, site), log_failure);
  }
}

}  // namespace

struct Listener::State {
  explicit State(ListenerSettings settings)
      : settings(settings), workers(std::max(settings.workers, 1u)), connections(std::make_shared<Connections>()) {}

  const ListenerSettings settings;
  // Before the sockets' context, so that it outlives what that context's tasks hold of it.
  asio::thread_pool workers;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::shared_ptr<Connections> connections;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;

  Result<std::shared_ptr<tcp::acceptor>> bind(const std::string& host, std::uint16_t port) {
    beast::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error) return Error(error.message()).with_context("bad listening address " + host);
    auto acceptor = std::make_shared<tcp::acceptor>(io);
    const tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) return Error(error.message()).with_context("listen on " + host + ":" + std::to_string(port));
    acceptors.push_back(acceptor);
    return acceptor;
  }
};

Listener::Listener(ListenerSettings settings) : state_(std::make_unique<State>(settings)) {
  for (unsigned i = 0; i < std::max(settings.threads, 1u); ++i)
    state_->threads.emplace_back([state = state_.get()] { state->io.run(); });
}

Listener::~Listener() { stop(); }

void Listener::stop() {
  state_->io.stop();
  for (auto& thread : state_->threads) {
    if (thread.joinable()) thread.join();
  }
  // What the workers still do ends by itself; its results wait unread in the stopped context.
  state_->workers.join();
}

Result<std::uint16_t> Listener::serve_http(const std::string& host, std::uint16_t port, HttpHandler handler,
                                           Limits limits) {
  auto acceptor = state_->bind(host, port);
  if (!acceptor) return acceptor.take_error();
  auto site = std::make_shared<HttpSite>(HttpSite{std::move(handler), limits});
  asio::co_spawn(state_->io,
                 accept_loop(*acceptor, site, serve_http_connection, state_->connections, state_->settings.connections),
                 log_failure);
  return (*acceptor)->local_endpoint().port();
}

Result<std::uint16_t> Listener::serve_stream(const std::string& host, std::uint16_t port, StreamOpener opener,
                                             Limits limits) {
  auto acceptor = state_->bind(host, port);
  if (!acceptor) return acceptor.take_error();
  auto site = std::make_shared<StreamSite>(StreamSite{std::move(opener), limits, state_->workers.get_executor()});
  asio::co_spawn(state_->io,
                 accept_loop(*acceptor, site, serve_stream_connection, state_->connections, state_->settings.connections),
                 log_failure);
  return (*acceptor)->local_endpoint().port();
}

}  // namespace quornvale_devservice::net
