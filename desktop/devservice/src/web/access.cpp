/*
 * Decides by Host and Origin whether a request is answered and whether a browser lets the page
 * read the reply. refusal gives a 403 or nothing, preflight answers OPTIONS for the API, and
 * add_cors marks API replies, including preflight's own. All three rest on page_origin; refusal
 * also accepts the service's own forms. The only state is the constant development origin.
 */
#include "web/access.hpp"

#include "log.hpp"
#include "web/replies.hpp"

namespace quornvale_devservice::web {
namespace {

constexpr std::string_view kExposed = "X-Quorn-Objective, X-Quorn-Banner, X-Quorn-Reason";

bool changes_something(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

bool api(const net::Request& request) { return request.path().starts_with("/api/"); }

// The service's own pages (the sign-in and offer forms) post from the service's own origin, under
// any of its names.
bool own_origin(const net::Request& request, std::string_view origin) {
  return origin.starts_with("http://") && net::loopback_host(origin.substr(7), request.port);
}

auto logger() { return quornvale_core::log::logger("quornvale_devservice::web"); }

}  // namespace

bool AccessRules::page_origin(std::string_view origin) const {
  // Without the emptiness test, a missing Origin would equal an unset development origin and pass
  // for the page.
  return origin == kAppOrigin || (!dev_origin_.empty() && origin == dev_origin_);
}

std::optional<net::Response> AccessRules::refusal(const net::Request& request) const {
  if (!net::loopback_host(request.header("Host"), request.port)) {
    logger()->info("refused a request for another host name");
    return error_reply(403, "This service answers at 127.0.0.1, localhost or [::1] only.");
  }
  const auto origin = request.header("Origin");
  if (origin.empty() || page_origin(origin) || own_origin(request, origin)) return std::nullopt;
  // A foreign page's GET or HEAD falls through unrefused, but add_cors gives its reply no allow
  // header, so the browser keeps the content from that page's script.
  if (request.method == "OPTIONS" || changes_something(request.method)) {
    logger()->info("refused {} {} from the origin {}", request.method, request.path(), origin);
    return error_reply(403, "This origin may not call the service.");
  }
  return std::nullopt;
}

net::Response AccessRules::preflight(const net::Request& request) const {
  if (!api(request) || !page_origin(request.header("Origin"))) {
    return error_reply(403, "This origin may not call the service.");
  }
  net::Response response;
  response.status = 204;
  add_cors(request, response);
  response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  response.set_header("Access-Control-Max-Age", "600");
  return response;
}

void AccessRules::add_cors(const net::Request& request, net::Response& response) const {
  if (!api(request)) return;
  // Set before the origin is judged, so that caches also keep apart the replies that carry no
  // allow header.
  response.set_header("Vary", "Origin");
  const auto origin = request.header("Origin");
  if (!page_origin(origin)) return;
  response.set_header("Access-Control-Allow-Origin", std::string(origin));
  response.set_header("Access-Control-Expose-Headers", std::string(kExposed));
}

}  // namespace quornvale_devservice::web
