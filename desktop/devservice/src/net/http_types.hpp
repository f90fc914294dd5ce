#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request and its response as the service's handlers see them, free of any HTTP library.
namespace quornvale_devservice::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (any case), or the empty text.
std::string_view header_value(const Headers& headers, std::string_view name);

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  std::string body;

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
