#include "platform/instance_service.hpp"

#include "files.hpp"
#include "log.hpp"

#include <glib-unix.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

namespace quornvale_desktop_lib::platform {
namespace {

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

// Connections taken per wake-up, so that a wave of them does not hold up the main loop.
constexpr int kAcceptsPerWakeup = 64;

constexpr const char* kGaveUp = "a later launch gave up before its arguments were taken; dropped";

guint milliseconds(std::chrono::seconds time) {
  return static_cast<guint>(std::chrono::milliseconds(time).count());
}

}  // namespace

namespace hand_over {

std::string encode(const Args& args) {
  std::string message(kLengthBytes, '\0');
  for (const auto& arg : args) {
    message += arg;
    message.push_back('\0');
  }
  const auto length = static_cast<std::uint32_t>(message.size() - kLengthBytes);
  std::memcpy(message.data(), &length, kLengthBytes);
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

}  // namespace hand_over

// One later launch's connection, from its acceptance to its end.
struct InstanceService::HandOver {
  InstanceService* service;
  int fd;
  guint watch = 0;
  guint late = 0;
  std::string received{};    // the length, then the message as far as it came
  std::optional<Args> args{};  // the whole message, waiting for the launcher's go

  // The message's length, once it came; what it claims, not what arrived.
  std::optional<std::size_t> length() const {
    if (received.size() < hand_over::kLengthBytes) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, received.data(), hand_over::kLengthBytes);
    return length;
  }
};

InstanceService::InstanceService(int listen_fd, uid_t uid, std::function<void(Args)> on_launch)
    : listen_fd_(listen_fd), uid_(uid), on_launch_(std::move(on_launch)) {
  watch_listener();
}

InstanceService::~InstanceService() {
  if (listener_watch_) g_source_remove(listener_watch_);
  if (pause_) g_source_remove(pause_);
  while (!hand_overs_.empty()) end_hand_over(hand_overs_.begin()->first);
  ::close(listen_fd_);
}

void InstanceService::watch_listener() { listener_watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_listener, this); }

gboolean InstanceService::on_listener(gint, GIOCondition, gpointer self) {
  auto* service = static_cast<InstanceService*>(self);
  try {
    if (service->accept_pending()) return G_SOURCE_CONTINUE;
  } catch (const std::exception& e) {
    // Out of memory for one more hand-over: the listener rests as when out of descriptors.
    logger()->error("later launches wait: {}", e.what());
    service->rest();
  }
  service->listener_watch_ = 0;
  return G_SOURCE_REMOVE;
}

void InstanceService::rest() { pause_ = g_timeout_add(milliseconds(kAcceptPause), on_pause_over, this); }

gboolean InstanceService::on_pause_over(gpointer self) {
  auto* service = static_cast<InstanceService*>(self);
  service->pause_ = 0;
  service->watch_listener();
  return G_SOURCE_REMOVE;
}

bool InstanceService::accept_pending() {
  for (int taken = 0; taken < kAcceptsPerWakeup; ++taken) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      accept_failing_ = false;
      start_hand_over(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    // Out of descriptors or memory: the connection stays queued, and trying again at once would
    // only spin. The listener rests, and the streak is logged once.
    if (!accept_failing_) {
      logger()->warn("later launches wait: {}; accepting again every {} s", os_error_text(errno), kAcceptPause.count());
    }
    accept_failing_ = true;
    rest();
    return false;
  }
  return true;
}

void InstanceService::start_hand_over(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != uid_) {
    if (!stranger_logged_) logger()->warn("a launch by another user (uid {}) was turned away", peer.uid);
    stranger_logged_ = true;
    ::close(fd);
    return;
  }
  if (hand_overs_.size() >= kMaxHandOvers) {
    if (!busy_logged_) logger()->warn("{} launches are handing over at once; others are turned away", kMaxHandOvers);
    busy_logged_ = true;
    ::close(fd);
    return;
  }
  auto hand_over = std::make_unique<HandOver>(HandOver{.service = this, .fd = fd});
  // Hang-ups and errors come with G_IO_IN's dispatch as well: the read then finds them.
  hand_over->watch = g_unix_fd_add(fd, G_IO_IN, on_hand_over, hand_over.get());
  hand_over->late = g_timeout_add(milliseconds(kHandOverLimit), on_hand_over_late, hand_over.get());
  hand_overs_.emplace(fd, std::move(hand_over));
}

gboolean InstanceService::on_hand_over(gint fd, GIOCondition, gpointer data) {
  auto& hand_over = *static_cast<HandOver*>(data);
  InstanceService& service = *hand_over.service;
  try {
    if (service.read_hand_over(hand_over)) return G_SOURCE_CONTINUE;
  } catch (const std::exception& e) {
    logger()->error("a later launch's hand-over failed: {}", e.what());
  }
  hand_over.watch = 0;  // removed by the return
  service.end_hand_over(fd);
  return G_SOURCE_REMOVE;
}

gboolean InstanceService::on_hand_over_late(gpointer data) {
  auto& hand_over = *static_cast<HandOver*>(data);
  hand_over.late = 0;  // removed by the return
  logger()->info("a later launch did not hand over within {} s; dropped", kHandOverLimit.count());
  hand_over.service->end_hand_over(hand_over.fd);
  return G_SOURCE_REMOVE;
}

bool InstanceService::read_hand_over(HandOver& hand_over) {
  char block[4096];
  for (;;) {
    const auto length = hand_over.length();
    if (length && *length > hand_over::kMaxMessage) {
      logger()->warn("a later launch's hand-over is longer than {} bytes; dropped", hand_over::kMaxMessage);
      return false;
    }
    if (!hand_over.args && length && hand_over.received.size() == hand_over::kLengthBytes + *length) {
      hand_over.args = hand_over::decode(std::string_view(hand_over.received).substr(hand_over::kLengthBytes));
      if (!hand_over.args) {
        logger()->warn("a later launch's hand-over is malformed; dropped");
        return false;
      }
      hand_over.received.clear();
      // One byte into a connection nobody wrote to yet: this does not wait.
      if (::send(hand_over.fd, &hand_over::kReady, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return false;
    }
    // Only what the message still lacks: a sender of more gets no more room.
    const std::size_t wanted = hand_over.args ? 1
                               : length       ? hand_over::kLengthBytes + *length - hand_over.received.size()
                                              : hand_over::kLengthBytes - hand_over.received.size();
    const auto got = ::recv(hand_over.fd, block, std::min(wanted, sizeof block), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) {
      if (hand_over.args) logger()->info(kGaveUp);
      return false;
    }
    if (!hand_over.args) {
      hand_over.received.append(block, static_cast<std::size_t>(got));
      continue;
    }
    if (block[0] != hand_over::kGo) {
      logger()->warn("a later launch's hand-over is malformed; dropped");
      return false;
    }
    // "Taken" before acting: a launcher that stopped waiting shut its reading side first, and then
    // this fails, so that a launch acted on is one that reports success.
    if (::send(hand_over.fd, &hand_over::kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
      logger()->info(kGaveUp);
      return false;
    }
    if (on_launch_) on_launch_(std::move(*hand_over.args));
    return false;
  }
}

void InstanceService::end_hand_over(int fd) {
  const auto it = hand_overs_.find(fd);
  if (it == hand_overs_.end()) return;
  if (it->second->watch) g_source_remove(it->second->watch);
  if (it->second->late) g_source_remove(it->second->late);
  ::close(fd);
  hand_overs_.erase(it);
  busy_logged_ = false;
}

}  // namespace quornvale_desktop_lib::platform
