#pragma once

#include "app.hpp"

#include <glib.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace quornvale_desktop_lib::platform {

// The end of the program when a call may be running or starting: the pages are asked to finish it
// ("quit-requested"), and the application quits once every page that listened has answered that it
// has (App::ready_to_quit), or once 5 s have passed. The main window's page answers when no call
// start is under way, the overlay's when its calls have ended. Without a page that listens there is
// nothing to wait for: it quits at once.
//
// Thread safety: main thread only.
class QuitAfterCall {
 public:
  static constexpr std::string_view kEvent = "quit-requested";
  using Labels = std::set<std::string, std::less<>>;

  // `listening` names the windows whose pages listen to an event; `quit` ends the application.
  QuitAfterCall(App& app, std::function<Labels(std::string_view event)> listening, std::function<void()> quit)
      : app_(app), listening_(std::move(listening)), quit_(std::move(quit)) {}
  ~QuitAfterCall();
  QuitAfterCall(const QuitAfterCall&) = delete;
  QuitAfterCall& operator=(const QuitAfterCall&) = delete;

  // Starts the end of the program; `why` is logged. Once started, a later request changes nothing.
  void request(std::string_view why);
  // The page of `window` has finished: the application quits now when it was the last one waited for.
  void page_ready(std::string_view window);

 private:
  static gboolean on_bound(gpointer self);

  App& app_;
  std::function<Labels(std::string_view)> listening_;
  std::function<void()> quit_;
  bool requested_ = false;
  Labels waiting_;
  guint bound_ = 0;
};

}  // namespace quornvale_desktop_lib::platform
