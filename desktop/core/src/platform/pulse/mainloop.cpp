#include "platform/pulse/mainloop.hpp"

#include "platform/audio.hpp"

#include <pulse/error.h>

namespace quornvale_core::platform::pulse {

Error error_from_code(int code) {
  switch (code) {
    // The server kills a stream whose source goes away (we never let it move), and a source
    // that vanished between listing and connecting is no longer there.
    case PA_ERR_KILLED:
    case PA_ERR_NOENTITY:
      return Error(std::string(audio::device_lost_message));
    default:
      return audio::backend_specific_error(pa_strerror(code));
  }
}

Mainloop::Lock::Lock(Mainloop& loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_.loop_); }

Mainloop::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_.loop_); }

Mainloop::Mainloop() : loop_(pa_threaded_mainloop_new()) {}

Mainloop::~Mainloop() {
  if (!loop_) return;
  if (context_) {
    Lock lock(*this);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

Result<std::shared_ptr<Mainloop>> Mainloop::connect() {
  std::shared_ptr<Mainloop> loop(new Mainloop());
  if (!loop->loop_) return audio::backend_specific_error("cannot create the PulseAudio main loop");
  if (pa_threaded_mainloop_start(loop->loop_) < 0) {
    return audio::backend_specific_error("cannot start the PulseAudio main loop");
  }
  if (auto connected = loop->connect_context(); !connected) return connected.take_error();
  return loop;
}

Result<void> Mainloop::connect_context() {
  Lock lock(*this);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quornvale");
  if (!context_) return audio::backend_specific_error("cannot create a PulseAudio context");
  pa_context_set_state_callback(context_, &Mainloop::context_state_cb, this);
  // Never start a server of our own: without one there is no microphone to find.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return last_error();
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return {};
    if (!PA_CONTEXT_IS_GOOD(state)) return last_error();
    wait(lock);
  }
}

Error Mainloop::last_error() const { return error_from_code(pa_context_errno(context_)); }

void Mainloop::signal() { pa_threaded_mainloop_signal(loop_, 0); }

void Mainloop::wait(Lock&) { pa_threaded_mainloop_wait(loop_); }

Result<void> Mainloop::run(const std::function<pa_operation*(pa_context*)>& start) {
  Lock lock(*this);
  pa_operation* operation = start(context_);
  if (!operation) return last_error();
  pa_operation_set_state_callback(operation, &Mainloop::operation_state_cb, this);
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) wait(lock);
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  if (!done) return last_error();
  return {};
}

// Every change of the connection's state wakes the waiter, which reads the state itself.
void Mainloop::context_state_cb(pa_context*, void* userdata) { static_cast<Mainloop*>(userdata)->signal(); }

// An operation ends done or cancelled; either way the waiter looks.
void Mainloop::operation_state_cb(pa_operation*, void* userdata) { static_cast<Mainloop*>(userdata)->signal(); }

}  // namespace quornvale_core::platform::pulse
