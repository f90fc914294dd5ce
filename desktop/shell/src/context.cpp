#include "context.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>

namespace quornvale_desktop_lib {
namespace {

constexpr std::string_view kLabels[] = {"main", "overlay"};

// Listening and emitting, reading window state, the nine window operations the page may need,
// the link that opened the application, and opening a URL in the browser. Not granted, among
// others: titles, decorations, centring, minimising, maximising, new windows, global shortcuts,
// opening local paths.
constexpr std::string_view kOperations[] = {
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    "window.is_visible",
    "window.outer_size",
    "window.scale_factor",
    "window.close",
    "window.hide",
    "window.show",
    "window.set_always_on_top",
    "window.set_content_protected",
    "window.set_focus",
    "window.set_position",
    "window.set_size",
    "window.start_dragging",
    "deep_link.get_current",
    "opener.open_url",
};

constexpr std::string_view kUrlScopes[] = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

bool Permissions::allows(std::string_view label, std::string_view operation, bool from_embedded_page) const {
  return from_embedded_page && std::ranges::find(labels, label) != labels.end() &&
         std::ranges::find(operations, operation) != operations.end();
}

bool Permissions::allows_url(std::string_view url) const {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  boost::urls::url normal(*parsed);
  normal.normalize_scheme();
  const std::string_view text = normal.buffer();
  return std::ranges::any_of(url_scopes, [&](std::string_view scope) { return text.starts_with(scope); });
}

AppContext build_context(std::span<const EmbeddedAsset> assets) {
  return AppContext{
      .identity = {"Quornvale", "0.1.0", "com.bellwarden.quornvale", "quornvale-desktop", "Quornvale desktop copilot"},
      .windows = {{
          {"main", "index.html", "Quornvale", 440, 700, 400, 560, true, true, true, false, 0, false, false, false},
          // The overlay's panel has the page's rounded-xl corners.
          {"overlay", "index.html?window=overlay", "Quornvale", 380, 330, 320, 240, false, false, false, true, 12, true,
           true, true},
      }},
      .deep_link_scheme = "quornvale",
      .permissions = {kLabels, kOperations, kUrlScopes},
      .icons = app_icons(),
      .assets = assets,
  };
}

}  // namespace quornvale_desktop_lib
