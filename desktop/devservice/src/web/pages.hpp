#pragma once

#include <string>

// The service's browser pages: sign-in for the desktop program (which hands a one-time code back
// by a "quornvale://connect?code=…" link), the offer setup, and the frame every page shares.
namespace quornvale_devservice::web {

// A whole page: the title and the body's HTML (already escaped).
std::string page(const std::string& title, const std::string& body_html);

std::string sign_in_page(const std::string& error);
// After sign-in: the code as people read it, and the link that hands it to the program.
std::string code_page(const std::string& email, const std::string& shown_code);
std::string setup_page(const std::string& email, const std::string& offer, bool saved);
std::string sign_in_first_page();
std::string not_found_page();

}  // namespace quornvale_devservice::web
