#pragma once

#include "error.hpp"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <functional>
#include <memory>

namespace quornvale_core::platform::pulse {

// Turns a PulseAudio error code into the facility's error; the one place that reads the codes.
Error error_from_code(int code);

// One connection to the PulseAudio server: a threaded main loop and the context it drives.
// Every PulseAudio callback runs on the loop's thread with the loop lock held, which also keeps
// a stream's data and error reports from running at once.
//
// Thread safety: any thread, holding a `Lock` for every call into PulseAudio. Never destroy
// it, nor take a `Lock`, on the loop's own thread.
class Mainloop {
 public:
  // Starts the loop thread and connects to the server; fails when no server answers.
  static Result<std::shared_ptr<Mainloop>> connect();
  ~Mainloop();
  Mainloop(const Mainloop&) = delete;
  Mainloop& operator=(const Mainloop&) = delete;

  class [[nodiscard]] Lock {
   public:
    explicit Lock(Mainloop& loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Mainloop& loop_;
  };

  pa_context* context() const { return context_; }
  // The context's last error. Call with the lock held.
  Error last_error() const;

  // Wakes the thread that waits in `wait`. Called from callbacks.
  void signal();
  // Releases the lock until a callback signals. Call with the lock held.
  void wait(Lock& held);

  // Starts an operation with `start` and waits until it has ended; an operation that is
  // cancelled (the connection broke) or cannot start gives the context's error.
  // Call without the lock held.
  Result<void> run(const std::function<pa_operation*(pa_context*)>& start);

 private:
  Mainloop();
  Result<void> connect_context();

  static void context_state_cb(pa_context* context, void* userdata);
  static void operation_state_cb(pa_operation* operation, void* userdata);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace quornvale_core::platform::pulse
