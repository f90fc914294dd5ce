#pragma once

#include <map>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

// Small pieces of the web service's HTTP: JSON and HTML replies, form bodies and cookies.
namespace quornvale_devservice::web {

net::Response json_reply(unsigned status, std::string body);
// {"error": message}: every error reply of the API has this shape.
net::Response error_reply(unsigned status, std::string_view message);
net::Response html_reply(unsigned status, std::string body);

// An application/x-www-form-urlencoded body as names and values.
std::map<std::string, std::string> form_fields(std::string_view body);
// The value of one cookie of the request, or empty.
std::string cookie(const net::Request& request, std::string_view name);
// Text for an HTML page, with the five special characters escaped.
std::string html_escape(std::string_view text);

}  // namespace quornvale_devservice::web
