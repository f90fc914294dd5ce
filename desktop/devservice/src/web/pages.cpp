/*
 * Builds the service's browser pages as complete HTML strings. Each builder assembles a body and
 * hands it to page, which adds the head, the styles and the heading. Escaping is split: page
 * escapes the title but inserts the body as it is, so a builder must pass every outside value
 * through html_escape itself. Nothing is stored, and the form actions and links are fixed paths
 * that must match the service's routes.
 */
#include "web/pages.hpp"

#include "web/replies.hpp"

namespace quornvale_devservice::web {

// Pass the title raw: it is escaped here for both the title element and the heading, and escaping
// it beforehand would show "&amp;" to the reader. The body must already be finished HTML.
std::string page(const std::string& title, const std::string& body_html) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         " \u00b7 Quornvale (local)</title><meta name=\"viewport\" content=\"width=device-width\"><style>"
         "body{font:16px/1.5 system-ui,sans-serif;max-width:44rem;margin:2rem auto;padding:0 "
         "1rem;background:#10151e;color:#e6e9ef}"
         "a{color:#7cc4ff}input,textarea{font:inherit;width:100%;box-sizing:border-box;padding:.5rem;margin:.25rem 0 "
         "1rem}"
         "button,.button{font:inherit;padding:.5rem "
         "1rem;background:#3b82f6;color:#fff;border:0;border-radius:6px;text-decoration:none;display:inline-block}"
         ".code{font:700 2rem/1.2 ui-monospace,monospace;letter-spacing:.15em}.note{color:#9aa4b2}.error{color:#f87171}"
         "dt{color:#9aa4b2;margin-top:.5rem}dd{margin:0 0 .25rem 0}"
         "</style></head><body><p class=\"note\">Quornvale local service: a stand-in for the real web service on this "
         "machine.</p><h1>" +
         html_escape(title) + "</h1>" + body_html + "</body></html>";
}

std::string sign_in_page(const std::string& error) {
  return page("Sign in to Quornvale",
              (error.empty() ? "" : "<p class=\"error\">" + html_escape(error) + "</p>") +
                  "<form method=\"post\" action=\"/quornvale/desktop\"><label for=\"email\">Your e-mail address</label>"
                  "<input id=\"email\" name=\"email\" type=\"email\" required autofocus>"
                  "<button type=\"submit\">Sign in</button></form>");
}

std::string code_page(const std::string& email, const std::string& shown_code) {
  // The code goes into the link as it is, without percent-encoding, so it must consist of
  // characters that may stand in a URL query. html_escape below only protects the HTML attribute.
  const auto link = "quornvale://connect?code=" + shown_code;
  return page("You're signed in",
              "<p>Signed in as " + html_escape(email) +
                  ". Open the app with this button; it connects on its own.</p>"
                  "<p><a id=\"connect-link\" class=\"button\" href=\"" +
                  html_escape(link) +
                  "\">Open Quornvale</a></p>"
                  "<p>Or type this code into the app. It works once, for 10 minutes.</p><p id=\"code\" class=\"code\">" +
                  html_escape(shown_code) + "</p><p><a href=\"/quornvale/setup\">Set up your offer</a></p>");
}

std::string setup_page(const std::string& email, const std::string& offer, bool saved) {
  return page(
      "Your offer",
      std::string(saved ? "<p id=\"saved\">Saved. The copilot uses it on every call; go back to the app.</p>" : "") +
          "<p>Signed in as " + html_escape(email) +
          ".</p>"
          "<form method=\"post\" action=\"/quornvale/setup\"><label for=\"offer\">What do you sell, to whom, and "
          "at what price?</label><textarea id=\"offer\" name=\"offer\" rows=\"5\" required>" +
          html_escape(offer) + "</textarea><button type=\"submit\">Save</button></form>");
}

std::string sign_in_first_page() {
  return page("Sign in first",
              "<p>This page needs you signed in. <a href=\"/quornvale/desktop\">Sign in</a>, then come back.</p>");
}

// The string carries no status; html_reply takes that separately.
std::string not_found_page() { return page("Not found", "<p>There is nothing here.</p>"); }

}  // namespace quornvale_devservice::web
