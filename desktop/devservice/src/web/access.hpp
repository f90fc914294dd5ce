#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

// Who may talk to the web service. It answers only requests addressed to this machine's loopback
// name (a page whose own name was made to point at 127.0.0.1 is turned away). Only the program's
// own page may call its API from a browser: the page's origins get the cross-origin headers, on
// the API's replies and never on the HTML pages; a request that changes something is refused when
// it comes from any other site's page, whatever it carries. Clients outside a browser send no
// origin and are not concerned.
namespace quornvale_devservice::web {

// The origin of the page that the desktop program serves from its own scheme.
inline constexpr std::string_view kAppOrigin = "quornvale-app://localhost";

// Thread safety: any thread.
class AccessRules {
 public:
  // `dev_origin`: one more origin of the page, its development server's (empty: none).
  explicit AccessRules(std::string dev_origin) : dev_origin_(std::move(dev_origin)) {}

  // The reply to a request that may not be answered, or none.
  std::optional<net::Response> refusal(const net::Request& request) const;
  // The answer to a preflight request.
  net::Response preflight(const net::Request& request) const;
  // Adds the cross-origin headers to an API reply for the page.
  void add_cors(const net::Request& request, net::Response& response) const;

 private:
  bool page_origin(std::string_view origin) const;

  const std::string dev_origin_;
};

}  // namespace quornvale_devservice::web
