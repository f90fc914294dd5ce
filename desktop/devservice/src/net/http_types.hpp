#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request and its response as the service's handlers see them, free of any HTTP library.
namespace quornvale_devservice::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (any case), or the empty text.
std::string_view header_value(const Headers& headers, std::string_view name);

// Whether a Host header names this machine's loopback at `port`: "127.0.0.1:{port}",
// "localhost:{port}" or "[::1]:{port}". A page that rebinds its own name to 127.0.0.1 sends its
// own name instead, and is turned away.
bool loopback_host(std::string_view host, std::uint16_t port);

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;
  std::uint16_t port = 0;  // the port the request came in on

  std::string_view header(std::string_view name) const { return header_value(headers, name); }
  // The target without its query.
  std::string_view path() const;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // When not empty the body is streamed instead: one chunk after the other, each written and
  // flushed on its own, the later ones after `chunk_pause_ms`.
  std::vector<std::string> chunks;
  unsigned chunk_pause_ms = 0;

  void set_header(std::string name, std::string value);
};

}  // namespace quornvale_devservice::net
