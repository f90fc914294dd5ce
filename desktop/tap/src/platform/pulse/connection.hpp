#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quornvale_tap::platform::pulse {

// One threaded main loop and one context connected to the audio server, made on first use.
// The loop's thread is the tap's I/O thread: the read callbacks of the monitor streams run on
// it and write standard output there.
//
// Thread safety: connect() and Lock on any thread but the loop's; the context only with the
// lock held or on the loop's thread. Blocking helpers say whether they want the lock.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects once; later calls return the first result. Call without the lock held. Returns 0
  // or the server's error code.
  int connect();

  // Whether connect() has started the loop.
  bool started() const { return loop_ != nullptr; }

  // Ends the connection, cancelling every operation in flight. Call with the lock held.
  void disconnect();

  // Runs `callback` once, on the loop's thread with the lock held, when the server fails or ends
  // the connection after connect() has succeeded. Call with the lock held.
  void on_lost(std::function<void()> callback);
  // The error code once the server has failed or ended the connection after connect() had
  // succeeded, else 0. Call with the lock held.
  int lost_status() const;

  pa_context* context() const { return context_; }
  pa_mainloop_api* api() const;
  // The server that connect() reached, for further connections to the same one. Call with the
  // lock held.
  std::string server() const;

  // The error code of the context's last failure, never 0.
  int error_code() const;

  // Waits until `op` has finished (its callback calls signal()) and releases it. Call with the
  // lock held. False when there was no operation or it was cancelled.
  bool wait(pa_operation* op);
  void signal();

  // Starts an operation that reports success, through `start(callback, userdata)`, and waits for
  // it. Call with the lock held. Returns 0 or the error code.
  template <typename Start>
  int run_for_success(Start start) {
    SuccessWait outcome{this};
    if (!wait(start(&SuccessWait::on_success, &outcome)) || outcome.success == 0) return error_code();
    return 0;
  }

  class Lock {
   public:
    explicit Lock(Connection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  struct SuccessWait {
    Connection* connection;
    int success = 0;
    static void on_success(pa_context*, int success, void* userdata);
  };

  static void on_state(pa_context* context, void* userdata);

  bool attempted_ = false;
  int status_ = 0;
  bool ready_ = false;  // connect() succeeded
  bool disconnecting_ = false;
  std::function<void()> on_lost_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// The process id that the properties of a playback stream or of a client name, if any.
std::optional<std::int32_t> process_id(const pa_proplist* properties);

}  // namespace quornvale_tap::platform::pulse
