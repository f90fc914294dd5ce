#include "platform/instance_socket.hpp"

#include "files.hpp"
#include "log.hpp"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

namespace quornvale_desktop_lib::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quornvale_core::Error;
using Args = InstanceSocket::Args;

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

constexpr std::size_t kMaxHandOver = 64 * 1024;
// A sender that stops writing must not hold its connection for long.
constexpr guint kReadTimeoutSeconds = 5;
// How long a later launch waits for the instance to take its arguments.
constexpr int kAnswerTimeoutSeconds = 10;
// How long a later launch keeps trying while the holder of the lock is starting or ending.
constexpr auto kPatience = 5s;
constexpr auto kRetryPause = 50ms;
constexpr std::string_view kTaken = "ok";

fs::path socket_path_of(const fs::path& folder) { return folder / "instance.sock"; }

Result<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  if (text.size() >= sizeof address.sun_path) return Error("the instance socket's path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::string encode(const Args& args) {
  std::string message;
  for (const auto& arg : args) {
    message += arg;
    message.push_back('\0');
  }
  return message;
}

std::optional<Args> decode(std::string_view message) {
  if (!message.empty() && message.back() != '\0') return std::nullopt;
  Args args;
  for (std::size_t start = 0; start < message.size();) {
    const auto end = message.find('\0', start);
    args.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// One try at handing `message` over: true once taken, false when nobody listens (yet or any more).
Result<bool> send_once(const fs::path& socket, const std::string& message) {
  auto address = address_of(socket);
  if (!address) return address.take_error();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(os_error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == ENOENT || error == ECONNREFUSED) return false;
    return Error(os_error_text(error));
  }
  const timeval timeout{kAnswerTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int error = 0;
  for (std::size_t done = 0; done < message.size() && !error;) {
    const auto sent = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno != EINTR) error = errno;
    if (sent > 0) done += static_cast<std::size_t>(sent);
  }
  if (!error) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char block[8];
  while (!error && answer.size() < kTaken.size()) {
    const auto got = ::recv(fd, block, sizeof block, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (error) return Error(os_error_text(error));
  if (answer != kTaken) return Error("the running instance did not take the arguments");
  return true;
}

}  // namespace

// The listener on the main context, and what its connections still reading need of it.
struct InstanceSocket::Service : std::enable_shared_from_this<Service> {
  std::function<void(Args)> on_launch;
  GSocketService* listener = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  ~Service() { g_object_unref(cancellable); }
};

namespace {

// One later launch's connection while its arguments come in.
struct Reading {
  Reading(std::shared_ptr<InstanceSocket::Service> owner, GSocketConnection* incoming)
      : service(std::move(owner)), connection(G_SOCKET_CONNECTION(g_object_ref(incoming))) {}
  ~Reading() { g_object_unref(connection); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  std::shared_ptr<InstanceSocket::Service> service;
  GSocketConnection* connection;
  std::string message;
  char block[4096];
};

void on_read(GObject* stream, GAsyncResult* result, gpointer data);

void read_more(std::unique_ptr<Reading> reading) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reading->connection));
  GCancellable* cancellable = reading->service->cancellable;
  auto* raw = reading.release();
  g_input_stream_read_async(in, raw->block, sizeof raw->block, G_PRIORITY_DEFAULT, cancellable, on_read, raw);
}

void finish(Reading& reading) {
  auto args = decode(reading.message);
  if (!args) {
    logger()->warn("a later launch's hand-over is malformed; dropped");
    return;
  }
  if (!reading.service->on_launch) return;
  reading.service->on_launch(std::move(*args));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(reading.connection));
  // Two bytes into a connection nobody wrote to yet: this does not wait.
  g_output_stream_write_all(out, kTaken.data(), kTaken.size(), nullptr, nullptr, nullptr);
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  GError* error = nullptr;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  try {
    if (got < 0) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        logger()->warn("a later launch's hand-over failed: {}", error->message);
      }
    } else if (reading->message.size() + static_cast<std::size_t>(got) > kMaxHandOver) {
      logger()->warn("a later launch's hand-over is longer than {} bytes; dropped", kMaxHandOver);
    } else if (got > 0) {
      reading->message.append(reading->block, static_cast<std::size_t>(got));
      read_more(std::move(reading));
    } else {
      finish(*reading);
    }
  } catch (const std::exception& e) {
    logger()->error("a later launch's hand-over failed: {}", e.what());
  }
  g_clear_error(&error);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* service = static_cast<InstanceSocket::Service*>(data);
  g_socket_set_timeout(g_socket_connection_get_socket(connection), kReadTimeoutSeconds);
  try {
    read_more(std::make_unique<Reading>(service->shared_from_this(), connection));
  } catch (const std::exception& e) {
    logger()->error("a later launch's hand-over failed: {}", e.what());
  }
  return TRUE;
}

}  // namespace

InstanceSocket::InstanceSocket(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceSocket::~InstanceSocket() {
  if (service_) {
    service_->on_launch = nullptr;
    g_cancellable_cancel(service_->cancellable);
    g_socket_service_stop(service_->listener);
    g_socket_listener_close(G_SOCKET_LISTENER(service_->listener));
    g_signal_handlers_disconnect_by_data(service_->listener, service_.get());
    g_object_unref(service_->listener);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // Still the holder of the lock: the socket is ours to remove.
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);
}

Result<std::unique_ptr<InstanceSocket>> InstanceSocket::claim(const fs::path& folder) {
  const auto lock = folder / "instance.lock";
  const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return Error(os_error_text(errno));
  // The lock ends with the process that holds it, however that ends.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return std::unique_ptr<InstanceSocket>{};
    return Error(os_error_text(error));
  }
  const auto socket = socket_path_of(folder);
  auto address = address_of(socket);
  if (!address) {
    ::close(lock_fd);
    return address.take_error();
  }
  // A socket still there was left by an instance that ended: only the lock's holder listens.
  ::unlink(socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(socket.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(socket.c_str());
    ::close(lock_fd);
    return Error(os_error_text(error));
  }
  return std::unique_ptr<InstanceSocket>(new InstanceSocket(lock_fd, fd, socket));
}

Result<std::unique_ptr<InstanceSocket>> InstanceSocket::claim_or_hand_over(const fs::path& folder, const Args& args) {
  const auto message = encode(args);
  if (message.size() > kMaxHandOver) return Error("the arguments are too long to hand over");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    auto claimed = claim(folder);
    if (!claimed || *claimed) return claimed;
    auto sent = send_once(socket_path_of(folder), message);
    if (!sent) return sent.take_error();
    if (*sent) return std::unique_ptr<InstanceSocket>{};
    if (std::chrono::steady_clock::now() > deadline) {
      return Error("another instance holds " + folder.string() + " but does not answer");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

void InstanceSocket::serve(std::function<void(Args)> on_launch) {
  if (service_ || listen_fd_ < 0) return;
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(listen_fd_, &error);
  if (!socket) {
    logger()->warn("later launches cannot reach this instance: {}", error->message);
    g_error_free(error);
    return;
  }
  listen_fd_ = -1;  // the socket owns it now
  service_ = std::make_shared<Service>();
  service_->on_launch = std::move(on_launch);
  service_->listener = g_socket_service_new();
  const bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service_->listener), socket, nullptr, &error);
  g_object_unref(socket);
  if (!added) {
    logger()->warn("later launches cannot reach this instance: {}", error->message);
    g_error_free(error);
    return;
  }
  g_signal_connect(service_->listener, "incoming", G_CALLBACK(on_incoming), service_.get());
  g_socket_service_start(service_->listener);
}

}  // namespace quornvale_desktop_lib::platform
