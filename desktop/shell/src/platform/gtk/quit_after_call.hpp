#pragma once

#include "app.hpp"

#include <glib.h>

#include <functional>
#include <string_view>

namespace quornvale_desktop_lib::platform {

// The end of the program when a call may be running: the pages are asked to end their call
// ("quit-requested"), and the application quits when the page answers that it has (App::ready_to_quit)
// or once 5 s have passed. Without a page that listens there is no call to wait for: it quits at once.
//
// Thread safety: main thread only.
class QuitAfterCall {
 public:
  static constexpr std::string_view kEvent = "quit-requested";

  // `listened` tells whether a page listens to an event; `quit` ends the application.
  QuitAfterCall(App& app, std::function<bool(std::string_view event)> listened, std::function<void()> quit)
      : app_(app), listened_(std::move(listened)), quit_(std::move(quit)) {}
  ~QuitAfterCall();
  QuitAfterCall(const QuitAfterCall&) = delete;
  QuitAfterCall& operator=(const QuitAfterCall&) = delete;

  // Starts the end of the program; `why` is logged. Once started, a later request changes nothing.
  void request(std::string_view why);
  // The page has ended its call: the application quits now, if it waited for that.
  void page_ready();

 private:
  static gboolean on_bound(gpointer self);

  App& app_;
  std::function<bool(std::string_view)> listened_;
  std::function<void()> quit_;
  bool requested_ = false;
  guint bound_ = 0;
};

}  // namespace quornvale_desktop_lib::platform
