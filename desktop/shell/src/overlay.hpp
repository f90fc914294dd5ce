#pragma once

#include "app.hpp"
#include "args.hpp"

// Sizing, hiding, placing and showing the overlay window ("overlay").
namespace quornvale_desktop_lib {

// The body of the command "overlay". On the main thread.
quornvale_core::Result<void> overlay(App& app, const OverlayArgs& args);

// Hides the overlay when it is visible and shows it otherwise, where it was; every failure is
// dropped. On the main thread (the shortcut handler).
void toggle_overlay(App& app);

}  // namespace quornvale_desktop_lib
