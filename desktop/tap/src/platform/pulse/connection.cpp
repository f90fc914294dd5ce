/*
 * Runs a PulseAudio threaded main loop with one context and turns the library's callbacks into
 * blocking calls. connect() and wait() sleep on the loop, which gives up the lock meanwhile, and
 * the state and success callbacks signal them to look again. Once connected, a change to a failed
 * or ended state also runs the on_lost() callback, unless disconnect() caused it.
 */
#include "platform/pulse/connection.hpp"

#include <charconv>
#include <csignal>
#include <cstring>
#include <utility>

namespace quornvale_tap::platform::pulse {
namespace {

// The loop's thread starts with every signal blocked. It writes standard output, so a closed
// reader must raise SIGPIPE there as on any other writer.
void unblock_sigpipe(pa_mainloop_api*, void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

Connection::~Connection() {
  if (loop_ == nullptr) return;
  {
    Lock lock(*this);
    disconnect();
  }
  // Stopping waits for the loop's thread, which needs the lock to finish, so the lock is given up
  // first. The context is released only after that thread has ended, when no callback can be using
  // it.
  pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) pa_context_unref(context_);
  pa_threaded_mainloop_free(loop_);
}

int Connection::connect() {
  if (attempted_) return status_;
  attempted_ = true;
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) return status_ = PA_ERR_INTERNAL;

  Lock lock(*this);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  // A signal mask belongs to one thread, so the change has to run on the loop's own.
  pa_mainloop_api_once(api, unblock_sigpipe, nullptr);
  context_ = pa_context_new(api, "Quornvale tap");
  if (context_ == nullptr) return status_ = PA_ERR_INTERNAL;
  pa_context_set_state_callback(context_, on_state, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return status_ = error_code();
  // A wake-up does not say what changed, so the state is read again each time. The lock is held
  // from before the connect call, so no change slips in between the check and the wait.
  while (true) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
      ready_ = true;
      return status_ = 0;
    }
    if (!PA_CONTEXT_IS_GOOD(state)) return status_ = error_code();
    pa_threaded_mainloop_wait(loop_);
  }
}

void Connection::disconnect() {
  // Set before the disconnect, whose state change runs on_state(), so that a wanted end is not
  // reported as a loss.
  disconnecting_ = true;
  if (context_ != nullptr) pa_context_disconnect(context_);
}

void Connection::on_lost(std::function<void()> callback) { on_lost_ = std::move(callback); }

int Connection::lost_status() const {
  if (!ready_ || PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return 0;
  return error_code();
}

pa_mainloop_api* Connection::api() const { return pa_threaded_mainloop_get_api(loop_); }

std::string Connection::server() const {
  const char* name = pa_context_get_server(context_);
  return name != nullptr ? name : "";
}

int Connection::error_code() const {
  const int error = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL;
  // Callers take 0 as success, so a failure without a code must become another number.
  return error != 0 ? error : PA_ERR_UNKNOWN;
}

bool Connection::wait(pa_operation* op) {
  if (op == nullptr) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  // Read before the unref, which may free the operation. A cancelled operation also ends the loop
  // above but gives false.
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

void Connection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

void Connection::SuccessWait::on_success(pa_context*, int success, void* userdata) {
  // The record lives on the stack of run_for_success(), which stays in wait() until the operation
  // has ended.
  auto* wait = static_cast<SuccessWait*>(userdata);
  wait->success = success;
  wait->connection->signal();
}

void Connection::on_state(pa_context* context, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  self->signal();
  if (self->ready_ && !self->disconnecting_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->on_lost_) {
    std::exchange(self->on_lost_, nullptr)();
  }
}

Connection::Lock::Lock(Connection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }

Connection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

std::optional<std::int32_t> process_id(const pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  std::int32_t pid = 0;
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, pid);
  // The whole text must be the number: "12a" stops before the "a" and gives nothing, as does an
  // empty text.
  if (error != std::errc{} || last != end) return std::nullopt;
  return pid;
}

}  // namespace quornvale_tap::platform::pulse
