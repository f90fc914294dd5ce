/*
 * Holds back the end of the program while pages finish a call. `request` fills `waiting_` and
 * starts a timer, `page_ready` empties it name by name, and `on_bound` gives up on it. `bound_` is
 * nonzero only while the timer runs, so whichever of the two clears it first ends the wait and
 * later answers find nothing to do.
 */
#include "platform/gtk/quit_after_call.hpp"

#include "log.hpp"

namespace quornvale_desktop_lib::platform {
namespace {

// The pages' end of a call: a start under way, stop capture, its last results, the end request to
// the service.
constexpr guint kBoundMs = 5000;

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

}  // namespace

QuitAfterCall::~QuitAfterCall() {
  if (bound_) g_source_remove(bound_);
}

void QuitAfterCall::request(std::string_view why) {
  if (requested_) return;
  requested_ = true;
  waiting_ = listening_(kEvent);
  if (waiting_.empty()) {
    logger()->info("quitting ({})", why);
    return quit_();
  }
  logger()->info("quitting once the running call has ended ({})", why);
  bound_ = g_timeout_add(kBoundMs, on_bound, this);
  app_.emit(kEvent, "null");
}

void QuitAfterCall::page_ready(std::string_view window) {
  if (!bound_) return;
  if (const auto it = waiting_.find(window); it != waiting_.end()) waiting_.erase(it);
  if (!waiting_.empty()) return;
  g_source_remove(bound_);
  bound_ = 0;
  logger()->info("the running call has ended; quitting");
  quit_();
}

gboolean QuitAfterCall::on_bound(gpointer self) {
  auto* quitting = static_cast<QuitAfterCall*>(self);
  // Returning G_SOURCE_REMOVE drops the source, so its id must not reach the destructor's
  // g_source_remove.
  quitting->bound_ = 0;
  logger()->warn("the running call did not end within {} s; quitting without waiting longer", kBoundMs / 1000);
  quitting->quit_();
  return G_SOURCE_REMOVE;
}

}  // namespace quornvale_desktop_lib::platform
