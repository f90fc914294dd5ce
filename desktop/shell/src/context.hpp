#pragma once

#include "app_icon.hpp"
#include "assets.hpp"

#include <array>
#include <span>
#include <string_view>

// Everything the desktop program knows before it runs: identity, its two windows, the deep-link
// scheme, the built-in operations the page may call, the application icon and the page itself.
namespace quornvale_desktop_lib {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view description;
};

// Sizes in logical pixels.
struct WindowConfig {
  std::string_view label;
  std::string_view page;  // relative to the page scheme's root
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centred;
  bool visible;
  bool decorations;
  bool transparent;
  // The page's panel's corner radius, which a transparent window drawn over black is cut to.
  int corner_radius;
  bool always_on_top;
  bool all_workspaces;
  bool skip_taskbar;
};

// The shell's built-in operations that pages of the embedded assets may call in the windows
// "main" and "overlay", and the URLs they may open. Everything else is refused.
struct Permissions {
  std::span<const std::string_view> labels;
  std::span<const std::string_view> operations;
  std::span<const std::string_view> url_scopes;  // prefixes; a URL is compared with its scheme in lower case

  bool allows(std::string_view label, std::string_view operation, bool from_embedded_page) const;
  bool allows_url(std::string_view url) const;
};

struct AppContext {
  Identity identity;
  std::array<WindowConfig, 2> windows;
  std::string_view deep_link_scheme;
  Permissions permissions;
  std::span<const IconImage> icons;  // both windows' icon, in every size
  std::span<const EmbeddedAsset> assets;
};

// The scheme that serves the embedded page to the web views, and its origin.
inline constexpr std::string_view kPageScheme = "quornvale-app";
inline constexpr std::string_view kPageOrigin = "quornvale-app://localhost";

// Takes the table of embedded page files.
AppContext build_context(std::span<const EmbeddedAsset> assets);

}  // namespace quornvale_desktop_lib
