#pragma once

#include "error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quornvale_desktop_lib {

// A size or position in physical pixels.
struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// One window of the shell, addressed by its label. Sizes given to `set_size` are logical pixels;
// everything else is physical pixels from the top-left corner of the desktop.
//
// Thread safety: main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual quornvale_core::Result<void> set_size(double width, double height) = 0;
  virtual quornvale_core::Result<void> hide() = 0;
  virtual quornvale_core::Result<void> show() = 0;
  virtual quornvale_core::Result<void> set_focus() = 0;
  virtual quornvale_core::Result<bool> is_visible() = 0;
  virtual quornvale_core::Result<PhysicalSize> outer_size() = 0;
  virtual quornvale_core::Result<void> set_position(std::int32_t x, std::int32_t y) = 0;
  virtual quornvale_core::Result<void> set_always_on_top(bool on) = 0;
  // Keeps the window out of screen captures where the desktop can; succeeds without effect where
  // it cannot.
  virtual quornvale_core::Result<void> set_content_protected(bool on) = 0;
};

// The application shell as the commands, triggers and the hearing check see it: no window toolkit
// types, only what they ask of it.
//
// Thread safety: `emit`, `listen`, `unlisten`, `run_on_main` and `ready_to_quit` from any thread;
// `window` and `primary_monitor` on the main thread only.
class App {
 public:
  using Listener = std::function<void(std::string_view payload_json)>;
  using ListenerId = std::uint64_t;

  virtual ~App() = default;

  // Sends an event with its JSON payload to every window and every listener of the application.
  // Listeners run on the calling thread. Failures stay inside the shell: callers carry on whether
  // or not anybody received it.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;

  virtual ListenerId listen(std::string event, Listener listener) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Runs `job` on the main thread, after what is already queued there.
  virtual void run_on_main(std::function<void()> job) = 0;

  // The window with this label, or null.
  virtual Window* window(std::string_view label) = 0;

  // The primary monitor's full size; none when there is none. An error when it cannot be read.
  virtual quornvale_core::Result<std::optional<PhysicalSize>> primary_monitor() = 0;

  // The page of `window` has finished what it had under way for the quit that waits for it (the
  // event "quit-requested"): the program ends once every page that listened has. Without such a
  // quit it does nothing. Any thread.
  virtual void ready_to_quit(std::string_view window) = 0;
};

}  // namespace quornvale_desktop_lib
