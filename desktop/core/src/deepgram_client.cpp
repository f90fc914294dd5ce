#include "deepgram_client.hpp"

#include "deepgram.hpp"
#include "runtime/notify.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <type_traits>

namespace quornvale_core::deepgram {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
namespace urls = boost::urls;
using tcp = net::ip::tcp;
using runtime::Clock;
using runtime::Notify;
using runtime::Receiver;
using runtime::Sender;
using session::AudioChunk;
using types::TranscriptEvent;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<ssl::stream<beast::tcp_stream>>;

constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);
constexpr const char* kConnectFailed = "transcription connect failed";
const net::const_buffer kKeepAlive = net::buffer(std::string_view(R"({"type":"KeepAlive"})"));
const net::const_buffer kFinalize = net::buffer(std::string_view(R"({"type":"Finalize"})"));
const net::const_buffer kCloseStream = net::buffer(std::string_view(R"({"type":"CloseStream"})"));
// The WebSocket layer's close waits for the service to answer the close message. Only sending
// it matters, and the supervisor gives the whole end (Finalize, up to 800 ms of late results,
// CloseStream, close) 2 s: a service that never answers gets a short wait.
constexpr auto kCloseAnswerWait = std::chrono::milliseconds(250);

// Where to connect, taken from the streaming URL.
struct Endpoint {
  bool websocket_scheme = false;  // "ws" or "wss"
  bool tls = false;
  std::string host;  // for resolution and the certificate check, without brackets
  bool host_is_name = false;  // server name indication is for names, never for addresses
  std::string port;
  std::string host_header;  // host and port as written in the URL
  std::string target;       // path and query as written in the URL
};

Result<Endpoint> endpoint_of(std::string_view url) {
  const auto parsed = urls::parse_uri(url);
  if (!parsed) return Error(parsed.error().message()).with_context("bad transcription url");
  const urls::url_view& u = *parsed;
  if (u.encoded_host().empty()) return Error("the URL names no host").with_context("bad transcription url");
  Endpoint endpoint;
  endpoint.websocket_scheme = u.scheme_id() == urls::scheme::ws || u.scheme_id() == urls::scheme::wss;
  endpoint.tls = u.scheme_id() == urls::scheme::wss;
  endpoint.host = u.host_address();
  endpoint.host_is_name = u.host_type() == urls::host_type::name;
  endpoint.port = !u.port().empty() ? std::string(u.port()) : endpoint.tls ? "443" : "80";
  endpoint.host_header = u.encoded_host_and_port();
  endpoint.target = u.encoded_target();
  if (endpoint.target.empty() || endpoint.target.front() != '/') endpoint.target.insert(0, "/");
  return endpoint;
}

// "Token {key}", checked as a header value: no control byte other than tab.
Result<std::string> authorization_of(std::string_view key) {
  std::string value = "Token ";
  value.append(key);
  if (std::ranges::any_of(value, [](unsigned char c) { return (c < 32 && c != '\t') || c == 127; })) {
    return Error("the key holds a control character").with_context("bad key");
  }
  return value;
}

// One message of the service as the client acts on it.
struct Incoming {
  enum class Kind { text, other, end } kind;  // other: binary, ping or pong; end: nothing follows
  std::string text;  // a text message, or for `end` the reason the stream ended
};

// The receiving half of the connection. One read is kept pending, so that the WebSocket layer
// answers pings while the client is busy sending; what it brings waits here until the client
// takes it, and only then does the next read start, so at most one message is held.
//
// Thread safety: used on the connection's strand only.
template <class Socket>
class Inbox : public std::enable_shared_from_this<Inbox<Socket>> {
 public:
  Inbox(Socket& socket, std::shared_ptr<Notify> wake) : socket_(socket), wake_(std::move(wake)) {}

  // Starts reading; pings and pongs count as messages of their own.
  void start() {
    socket_.control_callback([self = this->shared_from_this()](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) self->control_frame();
    });
    read();
  }

  std::optional<Incoming> take() {
    if (items_.empty()) return std::nullopt;
    Incoming item = std::move(items_.front());
    items_.pop_front();
    if (!reading_ && !ended_ && items_.empty()) read();
    return item;
  }

  // Nothing is held and nothing more will come.
  bool exhausted() const { return ended_ && items_.empty(); }
  bool reading() const { return reading_; }

 private:
  void read() {
    reading_ = true;
    socket_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
      self->finished_read(error);
    });
  }

  void finished_read(beast::error_code error) {
    reading_ = false;
    if (error) {
      ended_ = true;
      items_.push_back({Incoming::Kind::end, end_reason(error)});
    } else if (socket_.got_text()) {
      items_.push_back({Incoming::Kind::text, beast::buffers_to_string(buffer_.data())});
    } else {
      items_.push_back({Incoming::Kind::other, {}});
    }
    buffer_.clear();
    wake_->notify();
  }

  void control_frame() {
    // Only whether one came before the next data message matters.
    if (items_.empty() || items_.back().kind != Incoming::Kind::other) items_.push_back({Incoming::Kind::other, {}});
    wake_->notify();
  }

  std::string end_reason(beast::error_code error) const {
    if (error == websocket::error::closed) {
      const auto& why = socket_.reason();
      if (why.code == websocket::close_code::none) return "closed";  // a close message without a frame body
      return std::string(why.reason.data(), why.reason.size());
    }
    if (error == net::error::eof) return "socket ended";
    return "socket error: " + error.message();
  }

  Socket& socket_;
  std::shared_ptr<Notify> wake_;
  beast::flat_buffer buffer_;
  std::deque<Incoming> items_;
  bool reading_ = false;
  bool ended_ = false;
};

// Streaming over an open connection, then the end sequence.
template <class Socket>
class Conversation {
 public:
  Conversation(Socket& socket, Receiver<AudioChunk> audio, Sender<TranscriptEvent> events, StreamTimings timings,
               const net::any_io_executor& executor)
      : socket_(socket),
        audio_(std::move(audio)),
        events_(std::move(events)),
        timings_(timings),
        wake_(std::make_shared<Notify>(executor)),
        inbox_(std::make_shared<Inbox<Socket>>(socket, wake_)),
        keep_alive_timer_(executor) {}

  net::awaitable<Result<void>> run() {
    audio_.set_notify(wake_);
    inbox_->start();
    TranscriptEvent connected{TranscriptEvent::Connected{}};
    co_await events_.send(std::move(connected));
    co_await stream();
    co_await finish();
    TranscriptEvent closed{TranscriptEvent::Closed{reason_}};
    co_await events_.send(std::move(closed));
    if (reason_.starts_with("socket error") || reason_.starts_with("send failed")) {
      Error error(reason_);
      co_return error;
    }
    co_return Result<void>{};
  }

 private:
  enum class Branch { audio, service, keep_alive };
  enum class Pass { idle, served, end };

  // Each pass serves one ready input, looking at them in a fresh random order so that none
  // is favoured, until one of them ends the stream and sets the reason.
  net::awaitable<void> stream() {
    std::minstd_rand random(std::random_device{}());
    std::array branches = {Branch::audio, Branch::service, Branch::keep_alive};
    // The keep-alive timer's first tick, due at once, is taken here.
    keep_alive_due_ = Clock::now() + timings_.keep_alive;
    wake_at_keep_alive();
    reason_ = "audio ended";
    for (;;) {
      std::shuffle(branches.begin(), branches.end(), random);
      Pass pass = Pass::idle;
      for (const Branch branch : branches) {
        if (branch == Branch::audio) {
          pass = co_await on_audio();
        } else if (branch == Branch::service) {
          pass = co_await on_service();
        } else {
          pass = co_await on_keep_alive();
        }
        if (pass != Pass::idle) break;
      }
      if (pass == Pass::end) break;
      if (pass == Pass::idle) co_await wake_->wait();
    }
    keep_alive_timer_.cancel();
  }

  net::awaitable<Pass> on_audio() {
    auto chunk = audio_.try_recv();
    if (!chunk) co_return audio_.closed() ? Pass::end : Pass::idle;
    const net::const_buffer payload = net::buffer(*chunk);
    const auto error = co_await send(true, payload);
    if (error) {
      reason_ = "send failed: " + error.message();
      co_return Pass::end;
    }
    co_return Pass::served;
  }

  net::awaitable<Pass> on_service() {
    auto message = inbox_->take();
    if (!message) co_return Pass::idle;
    if (message->kind == Incoming::Kind::other) co_return Pass::served;
    if (message->kind == Incoming::Kind::end) {
      reason_ = std::move(message->text);
      co_return Pass::end;
    }
    const bool delivered = co_await deliver(message->text);
    if (delivered) co_return Pass::served;
    reason_ = "listener gone";
    co_return Pass::end;
  }

  net::awaitable<Pass> on_keep_alive() {
    if (Clock::now() < keep_alive_due_) co_return Pass::idle;
    keep_alive_due_ += timings_.keep_alive;  // ticks missed while busy are made up, one each
    wake_at_keep_alive();
    const auto error = co_await send(false, kKeepAlive);
    if (error) {
      reason_ = "keepalive failed";
      co_return Pass::end;
    }
    co_return Pass::served;
  }

  // One timer wait per keep-alive period, rather than one per pass of the loop.
  void wake_at_keep_alive() {
    keep_alive_timer_.expires_at(keep_alive_due_);
    keep_alive_timer_.async_wait([wake = wake_](boost::system::error_code error) {
      if (!error) wake->notify();
    });
  }

  // Finalize, late results, CloseStream and the close message; failures change nothing now.
  net::awaitable<void> finish() {
    co_await send(false, kFinalize);
    co_await read_late_results();
    co_await send(false, kCloseStream);
    co_await close();
  }

  // Delivers the results that come within the late-results window, and stops at the first
  // message that is not text.
  net::awaitable<void> read_late_results() {
    const auto deadline = Clock::now() + timings_.late_results;
    while (Clock::now() < deadline) {
      auto message = inbox_->take();
      if (!message) {
        if (inbox_->exhausted()) co_return;
        co_await wake_->wait_until(deadline);
        continue;
      }
      if (message->kind != Incoming::Kind::text) co_return;
      co_await deliver(message->text);  // an event nobody takes any more is dropped
    }
  }

  net::awaitable<void> close() {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kCloseAnswerWait;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    socket_.set_option(limits);
    const websocket::close_reason normal(websocket::close_code::normal);
    co_await socket_.async_close(normal, kAsTuple);
    // A read still pending ends with the socket; it must end before the socket goes away.
    beast::get_lowest_layer(socket_).close();
    while (inbox_->reading()) co_await wake_->wait();
  }

  // Writes one message; the WebSocket layer lets one write run beside the pending read.
  net::awaitable<beast::error_code> send(bool binary, net::const_buffer payload) {
    socket_.binary(binary);
    const auto [error, written] = co_await socket_.async_write(payload, kAsTuple);
    co_return error;
  }

  // Sends the message's events, waiting for room; false when the listener is gone.
  net::awaitable<bool> deliver(const std::string& message) {
    auto events = parse_message(message);
    bool delivered = true;
    for (auto& event : events) {
      const bool sent = co_await events_.send(std::move(event));
      delivered = delivered && sent;
    }
    co_return delivered;
  }

  Socket& socket_;
  Receiver<AudioChunk> audio_;
  Sender<TranscriptEvent> events_;
  StreamTimings timings_;
  std::shared_ptr<Notify> wake_;  // woken by audio, service messages and the keep-alive timer
  std::shared_ptr<Inbox<Socket>> inbox_;
  net::steady_timer keep_alive_timer_;
  Clock::time_point keep_alive_due_;
  std::string reason_;  // why streaming ended; the reason of "closed"
};

// Resolution, TCP, TLS for "wss", and the upgrade request.
template <class Socket>
net::awaitable<beast::error_code> connect(Socket& socket, const Endpoint& endpoint, const std::string& authorization) {
  const auto executor = co_await net::this_coro::executor;
  // The resolver looks names up on a thread of its own, never on the runtime's.
  tcp::resolver resolver(executor);
  const auto [resolve_error, addresses] = co_await resolver.async_resolve(endpoint.host, endpoint.port, kAsTuple);
  if (resolve_error) co_return resolve_error;
  // Tries the addresses in order until one accepts.
  const auto [connect_error, address] = co_await beast::get_lowest_layer(socket).async_connect(addresses, kAsTuple);
  if (connect_error) co_return connect_error;
  // Each chunk goes out as it comes: no waiting to batch small writes.
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket).socket().set_option(tcp::no_delay(true), ignored);

  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    auto& tls = socket.next_layer();
    if (endpoint.host_is_name && !SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str())) {
      co_return beast::error_code(static_cast<int>(ERR_get_error()), net::error::get_ssl_category());
    }
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
    const auto [tls_error] = co_await tls.async_handshake(ssl::stream_base::client, kAsTuple);
    if (tls_error) co_return tls_error;
  }

  socket.set_option(websocket::stream_base::decorator(
      [authorization](websocket::request_type& request) { request.set(beast::http::field::authorization, authorization); }));
  const auto [handshake_error] = co_await socket.async_handshake(endpoint.host_header, endpoint.target, kAsTuple);
  co_return handshake_error;
}

template <class Socket>
net::awaitable<Result<void>> connect_and_stream(Socket& socket, const Endpoint& endpoint, const std::string& authorization,
                                                Receiver<AudioChunk> audio, Sender<TranscriptEvent> events,
                                                StreamTimings timings) {
  const auto error = co_await connect(socket, endpoint, authorization);
  if (error) {
    Error failed = Error(error.message()).with_context(kConnectFailed);
    co_return failed;
  }
  const auto executor = co_await net::this_coro::executor;
  Conversation<Socket> conversation(socket, std::move(audio), std::move(events), timings, executor);
  co_return co_await conversation.run();
}

net::awaitable<Result<void>> over_tcp(Endpoint endpoint, std::string authorization, Receiver<AudioChunk> audio,
                                      Sender<TranscriptEvent> events, StreamTimings timings) {
  const auto executor = co_await net::this_coro::executor;
  PlainSocket socket(executor);
  co_return co_await connect_and_stream(socket, endpoint, authorization, std::move(audio), std::move(events), timings);
}

net::awaitable<Result<void>> over_tls(Endpoint endpoint, std::string authorization, Receiver<AudioChunk> audio,
                                      Sender<TranscriptEvent> events, StreamTimings timings) {
  ssl::context context(ssl::context::tls_client);
  // The system's trusted roots, or what SSL_CERT_FILE and SSL_CERT_DIR name instead.
  boost::system::error_code roots_error;
  context.set_default_verify_paths(roots_error);
  if (roots_error) {
    Error failed = Error(roots_error.message()).with_context(kConnectFailed);
    co_return failed;
  }
  const auto executor = co_await net::this_coro::executor;
  TlsSocket socket(executor, context);
  co_return co_await connect_and_stream(socket, endpoint, authorization, std::move(audio), std::move(events), timings);
}

}  // namespace

void ensure_crypto_provider() {
  static std::once_flag once;
  // OpenSSL 3 brings up its default provider by itself on first use; doing its
  // initialisation once here keeps concurrent first connections from racing into it.
  std::call_once(once, [] { OPENSSL_init_ssl(0, nullptr); });
}

net::awaitable<Result<void>> run_stream(std::string url, std::string key, Receiver<AudioChunk> audio,
                                        Sender<TranscriptEvent> events, StreamTimings timings) {
  ensure_crypto_provider();
  auto endpoint = endpoint_of(url);
  if (!endpoint) {
    Error failed = endpoint.take_error();
    co_return failed;
  }
  auto authorization = authorization_of(key);
  if (!authorization) {
    Error failed = authorization.take_error();
    co_return failed;
  }
  if (!endpoint->websocket_scheme) {
    Error failed = Error("the URL's scheme is neither ws nor wss").with_context(kConnectFailed);
    co_return failed;
  }
  // The connection lives on one strand: its pending read completes while this task writes.
  const auto strand = net::make_strand(co_await net::this_coro::executor);
  auto connection = endpoint->tls ? over_tls(std::move(*endpoint), std::move(*authorization), std::move(audio),
                                             std::move(events), timings)
                                  : over_tcp(std::move(*endpoint), std::move(*authorization), std::move(audio),
                                             std::move(events), timings);
  co_return co_await net::co_spawn(strand, std::move(connection), net::use_awaitable);
}

net::awaitable<Result<void>> DeepgramTranscriber::run(Receiver<AudioChunk> audio, Sender<TranscriptEvent> events) {
  return run_stream(stream_url_, stream_key_, std::move(audio), std::move(events), timings_);
}

}  // namespace quornvale_core::deepgram
