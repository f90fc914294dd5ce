/*
 * Turns requests' form bodies and cookies into strings, and strings into replies. form_fields
 * splits a body and decodes its parts through url_decode; html_escape prepares text for pages.
 * Decoded form text and escaped text both pass through to_valid_utf8, while cookie values are
 * returned as received. The reply builders set status, type and a no-store header, so that
 * browsers keep no copy.
 */
#include "web/replies.hpp"

#include <cctype>

#include "json.hpp"

namespace quornvale_devservice::web {
namespace {

// Returns -1 for a character that is no hex digit, which url_decode uses to recognise a malformed
// escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%2Bb+c" to "a+b c". A percent sign without two hex digits after it is kept literally,
// so "100%" stays as it is. UTF-8 is checked only on the whole result, because one character can
// span several escapes.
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

// Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. A pair
// without "=" is skipped and the first of two equal names wins: "a=1&b&a=2" gives only a=1. Only
// the first "=" separates, so "a=x=y" gives "x=y".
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
    // The "=" must follow the name directly, or a search for "id" would also accept "id2=5". The
    // first match is returned.
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
  }
  return {};
}

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again. Quotes are covered too, which lets the result stand in a quoted attribute.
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
