/*
 * Finds and sets headers by scanning for the name in any case, and takes hosts and targets apart.
 * The views returned point into the headers or target they came from, and must not outlive them.
 */
#include "net/http_types.hpp"

#include <algorithm>
#include <cctype>

namespace quornvale_devservice::net {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::string_view header_value(const Headers& headers, std::string_view name) {
  const auto found = std::ranges::find_if(headers, [&](const auto& h) { return same_name(h.first, name); });
  return found == headers.end() ? std::string_view{} : std::string_view(found->second);
}

bool loopback_host(std::string_view host, std::uint16_t port) {
  const auto suffix = ":" + std::to_string(port);
  // The port must be present: with port 8080, "LOCALHOST:8080" passes and plain "localhost" does
  // not.
  if (!host.ends_with(suffix)) return false;
  const auto name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || name == "[::1]" || same_name(name, "localhost");
}

std::string_view Request::path() const {
  const std::string_view whole(target);
  // Without a '?', find returns npos and substr keeps the whole target.
  return whole.substr(0, whole.find('?'));
}

void Response::set_header(std::string name, std::string value) {
  const auto found = std::ranges::find_if(headers, [&](const auto& h) { return same_name(h.first, name); });
  // Overwrites the first match in place, keeping its original spelling and position.
  if (found != headers.end()) {
    found->second = std::move(value);
  } else {
    headers.emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace quornvale_devservice::net
