#include "web/replies.hpp"

#include <cctype>

#include "json.hpp"

namespace quornvale_devservice::web {
namespace {

constexpr std::string_view kAppOrigin = "quornvale-app://localhost";
constexpr std::string_view kExposed = "X-Quorn-Objective, X-Quorn-Banner, X-Quorn-Reason";

// "http://host" or "http://host:port" for a loopback host.
bool loopback_http(std::string_view origin) {
  for (const std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (!origin.starts_with(host)) continue;
    const auto rest = origin.substr(host.size());
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    bool digits = true;
    for (const char c : rest.substr(1)) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    return digits;
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string url_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Whatever the bytes were, the service keeps and shows valid text.
  return quornvale_core::json::to_valid_utf8(out);
}

}  // namespace

net::Response json_reply(unsigned status, std::string body) {
  net::Response response;
  response.status = status;
  response.set_header("Content-Type", "application/json; charset=utf-8");
  response.set_header("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

net::Response error_reply(unsigned status, std::string_view message) {
  quornvale_core::json::Writer w;
  w.begin_object().field("error", message).end_object();
  return json_reply(status, w.take());
}

net::Response html_reply(unsigned status, std::string body) {
  net::Response response;
  response.status = status;
  response.set_header("Content-Type", "text/html; charset=utf-8");
  response.set_header("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

bool allowed_origin(std::string_view origin) { return origin == kAppOrigin || loopback_http(origin); }

void add_cors(const net::Request& request, net::Response& response) {
  const auto origin = request.header("Origin");
  if (!allowed_origin(origin)) return;
  response.set_header("Access-Control-Allow-Origin", std::string(origin));
  response.set_header("Access-Control-Expose-Headers", std::string(kExposed));
  response.set_header("Vary", "Origin");
}

net::Response preflight(const net::Request& request) {
  if (!allowed_origin(request.header("Origin"))) return error_reply(403, "This origin may not call the service.");
  net::Response response;
  response.status = 204;
  add_cors(request, response);
  response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  response.set_header("Access-Control-Max-Age", "600");
  return response;
}

std::map<std::string, std::string> form_fields(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const auto pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    fields.emplace(url_decode(pair.substr(0, eq)), url_decode(pair.substr(eq + 1)));
  }
  return fields;
}

std::string cookie(const net::Request& request, std::string_view name) {
  std::string_view cookies = request.header("Cookie");
  while (!cookies.empty()) {
    const auto semi = cookies.find(';');
    auto part = cookies.substr(0, semi);
    cookies = semi == std::string_view::npos ? std::string_view{} : cookies.substr(semi + 1);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
  }
  return {};
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : quornvale_core::json::to_valid_utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quornvale_devservice::web
