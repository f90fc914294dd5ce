#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

// A plain HTTP client on raw sockets, so that a test may send any Host and Origin it likes, and
// the steps of a sign-in against the web service.
namespace quornvale_devservice::testing {

struct HttpReply {
  unsigned status = 0;  // 0: no reply in time
  std::string head;     // the status line and the headers
  std::string body;     // as sent (a chunked body is not decoded)

  std::string header(std::string_view name) const {
    std::string lower_head;
    for (const char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n";
    for (const char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ": ";
    const auto at = lower_head.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

struct HttpCall {
  std::string method = "GET";
  std::string target;
  // "Host: 127.0.0.1:{port}" and "Connection: close" are added unless named here; a header
  // named with an empty value is left out.
  net::Headers headers{};
  std::string body{};
};

// A connection to 127.0.0.1:`port`, or -1; `receive_buffer` bytes of receive buffer when not 0.
inline int connect_loopback(std::uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// What comes on `fd` until the peer closes it, or until `limit` passes (then false).
inline bool read_to_end(int fd, std::string& out, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return n == 0 || errno == ECONNRESET;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

inline bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

inline std::string request_text(const HttpCall& call, std::uint16_t port) {
  net::Headers headers = call.headers;
  const auto named = [&](std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return same_name(h.first, name); });
  };
  if (!named("Host")) headers.emplace_back("Host", "127.0.0.1:" + std::to_string(port));
  if (!named("Connection")) headers.emplace_back("Connection", "close");
  std::string text = call.method + " " + call.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) {
    if (!value.empty()) text += name + ": " + value + "\r\n";
  }
  if (!call.body.empty() || call.method == "POST") text += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  return text + "\r\n" + call.body;
}

// Sends one request on a connection of its own and reads the reply.
inline HttpReply send(std::uint16_t port, const HttpCall& call,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  HttpReply reply;
  const int fd = connect_loopback(port);
  std::string raw;
  const bool whole = fd >= 0 && send_all(fd, request_text(call, port)) && read_to_end(fd, raw, limit);
  if (fd >= 0) ::close(fd);
  const auto end = raw.find("\r\n\r\n");
  if (!whole || end == std::string::npos || !raw.starts_with("HTTP/1.1 ")) return reply;
  reply.status = static_cast<unsigned>(std::stoul(raw.substr(9, 3)));
  reply.head = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  return reply;
}

// The sign-in page's reply to `email`.
inline HttpReply sign_in(std::uint16_t port, const std::string& email, net::Headers headers = {}) {
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  std::string encoded;
  for (const char c : email) encoded += c == '@' ? std::string("%40") : std::string(1, c);
  return send(port, {"POST", "/quornvale/desktop", headers, "email=" + encoded});
}

// The one-time code that a sign-in page shows, or empty.
inline std::string code_on(const HttpReply& page) {
  std::smatch match;
  return std::regex_search(page.body, match, std::regex("id=\"code\" class=\"code\">([A-Z0-9-]+)<")) ? match[1].str()
                                                                                                    : std::string();
}

inline nlohmann::json api(std::uint16_t port, const std::string& method, const std::string& path,
                          const std::string& token, const nlohmann::json& body = nlohmann::json::object()) {
  net::Headers headers{{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  const auto reply = send(port, {method, path, headers, method == "GET" ? "" : body.dump()});
  auto json = nlohmann::json::parse(reply.body, nullptr, false);
  if (json.is_discarded()) json = nlohmann::json::object();
  json["status"] = reply.status;
  return json;
}

// The token a code is traded for, or empty when the code is refused.
inline std::string token_for(std::uint16_t port, const std::string& code) {
  const auto reply = api(port, "POST", "/api/quorn/desktop/exchange", "", {{"code", code}});
  return reply.contains("token") ? reply["token"].get<std::string>() : std::string();
}

// A signed-in account's token.
inline std::string signed_in(std::uint16_t port, const std::string& email) {
  return token_for(port, code_on(sign_in(port, email)));
}

// A new call with a new lead of the account: its id.
inline std::string new_call(std::uint16_t port, const std::string& token) {
  const auto deal = api(port, "POST", "/api/quorn/deals", token, {{"name", "Lead"}});
  const auto call = api(port, "POST", "/api/quorn/calls", token, {{"deal_id", deal["deal"]["id"]}});
  return call["call_id"].get<std::string>();
}

}  // namespace quornvale_devservice::testing
