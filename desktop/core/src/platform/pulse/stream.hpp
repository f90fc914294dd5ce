#pragma once

#include "platform/audio.hpp"
#include "platform/pulse/mainloop.hpp"

#include <pulse/stream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quornvale_core::platform::pulse {

// A record stream on one source. It is connected corked, so that nothing arrives before `play`,
// and it may not move: when its source goes away the server ends it, and the error callback
// hears that the device is gone.
//
// Thread safety: `connect`, `play` and destruction from one thread at a time, never from the
// loop's thread; the callbacks run on the loop's thread.
class PulseInputStream final : public audio::InputStream {
 public:
  PulseInputStream(std::shared_ptr<Mainloop> loop, audio::InputDataCallback data, audio::ErrorCallback error);
  ~PulseInputStream() override;

  // Connects to the source named `source` and waits until the stream is ready.
  Result<void> connect(const std::string& source, const audio::StreamConfig& config);
  Result<void> play() override;

 private:
  static void state_cb(pa_stream* stream, void* userdata);
  static void read_cb(pa_stream* stream, std::size_t nbytes, void* userdata);
  static void success_cb(pa_stream* stream, int success, void* userdata);

  void on_state();
  void on_read();
  void deliver(const void* data, std::size_t nbytes);

  std::shared_ptr<Mainloop> loop_;
  audio::InputDataCallback data_;
  audio::ErrorCallback error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;     // connected: failures from here on go to the error callback
  bool uncorked_ = false;  // the answer to the last `play`
  // Kept on the loop's thread, logged at stop.
  std::uint64_t bytes_ = 0;
  std::uint64_t holes_ = 0;
};

}  // namespace quornvale_core::platform::pulse
