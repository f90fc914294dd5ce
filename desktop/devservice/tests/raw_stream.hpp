#pragma once

#include <cstdint>
#include <string>

#include "http_client.hpp"

// A speech-to-text stream on a raw socket, of the plainest kind: its upgrade request goes out as
// soon as it is made and the reply is read only when asked, so that many streams open at the same
// moment; it reads nothing else until asked, as a client that stopped reading would.
namespace quornvale_devservice::testing {

class RawStream {
 public:
  // `receive_buffer`: bytes of receive buffer, when not 0 (a small one fills fast).
  RawStream(std::uint16_t port, const std::string& key, int receive_buffer = 0)
      : fd_(connect_loopback(port, receive_buffer)) {
    const std::string upgrade = "GET /v1/listen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Authorization: Token " +
                                key + "\r\n\r\n";
    sent_ = fd_ >= 0 && send_all(fd_, upgrade);
  }
  ~RawStream() { ::close(fd_); }
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;

  // Whether the service took the upgrade within two minutes (the reply is read on the first call).
  bool opened() {
    if (!reply_read_) {
      reply_read_ = true;
      std::string reply;
      char c;
      pollfd p{fd_, POLLIN, 0};
      while (sent_ && !reply.ends_with("\r\n\r\n") && ::poll(&p, 1, 120000) == 1 && ::read(fd_, &c, 1) == 1) {
        reply += c;
      }
      opened_ = reply.starts_with("HTTP/1.1 101");
    }
    return opened_;
  }

  // One message, masked (with a zero mask) as a client's must be.
  bool send_binary(const std::string& payload) { return send_frame(0x82, payload); }
  bool send_text(const std::string& payload) { return send_frame(0x81, payload); }
  bool send_close() { return send_frame(0x88, ""); }

  // Whether the service sent `text` within `limit` (what it sent is kept for `received`).
  bool heard_within(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    while (received_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // What the service sent until it hung up; false when it is still connected after `limit`.
  bool hung_up_within(std::chrono::milliseconds limit) { return read_to_end(fd_, received_, limit); }
  // The bytes read by `hung_up_within`: the service's messages are not masked, so their text shows.
  const std::string& received() const { return received_; }

 private:
  bool send_frame(unsigned char opcode, const std::string& payload) {
    std::string frame(1, static_cast<char>(opcode));
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 0x10000) {
      frame += {static_cast<char>(0x80 | 126), static_cast<char>(payload.size() >> 8),
                static_cast<char>(payload.size() & 0xFF)};
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    frame.append(4, '\0');
    return send_all(fd_, frame + payload);
  }

  int fd_;
  bool sent_ = false;
  bool reply_read_ = false;
  bool opened_ = false;
  std::string received_;
};

}  // namespace quornvale_devservice::testing
