#include "overlay.hpp"

#include <algorithm>

namespace quornvale_desktop_lib {
namespace {

// Physical pixels from the primary monitor's right edge and top.
constexpr std::int32_t kRightMargin = 24;
constexpr std::int32_t kTopOffset = 60;

// A hidden overlay is placed at the top right of the primary monitor before it is shown; a
// visible one keeps its position. Failures to find out or to move are not reported.
quornvale_core::Result<void> place_if_hidden(App& app, Window& window) {
  auto monitor = app.primary_monitor();
  if (!monitor || !*monitor) return {};
  auto visible = window.is_visible();
  if (visible && *visible) return {};
  auto size = window.outer_size();
  if (!size) return size.take_error();
  const std::int32_t x = std::max((*monitor)->width - size->width - kRightMargin, 0);
  (void)window.set_position(x, kTopOffset);
  return {};
}

}  // namespace

quornvale_core::Result<void> overlay(App& app, const OverlayArgs& args) {
  Window* window = app.window("overlay");
  if (!window) return quornvale_core::Error("no overlay window");
  if (args.width && args.height) {
    if (auto sized = window->set_size(*args.width, *args.height); !sized) return sized;
  }
  if (!args.visible) return {};
  if (!*args.visible) return window->hide();
  if (auto placed = place_if_hidden(app, *window); !placed) return placed;
  if (auto on_top = window->set_always_on_top(true); !on_top) return on_top;
  (void)window->set_content_protected(true);
  return window->show();
}

void toggle_overlay(App& app) {
  Window* window = app.window("overlay");
  if (!window) return;
  auto visible = window->is_visible();
  if (visible && *visible) {
    (void)window->hide();
  } else {
    (void)window->show();
  }
}

}  // namespace quornvale_desktop_lib
