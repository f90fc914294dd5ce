#pragma once

#include "runtime/channel.hpp"
#include "session.hpp"
#include "types.hpp"

#include <string>
#include <string_view>

namespace quornvale_core::capture {

// Where a source offers its frames: the session's bounded frame channel (512 frames).
//
// Thread safety: any thread; never waits.
class FrameSink {
 public:
  explicit FrameSink(runtime::Sender<types::Frame> sender) : sender_(std::move(sender)) {}

  // Offers a frame without waiting; a full channel or a gone supervisor drops it.
  void offer(types::Frame frame) const { sender_.try_send(std::move(frame)); }

 private:
  runtime::Sender<types::Frame> sender_;
};

// Where a source reports its start and end: the session's unbounded source-event channel.
//
// Thread safety: any thread; never waits. Reports to a gone supervisor vanish.
class StatusSink {
 public:
  StatusSink(runtime::Sender<session::SourceEvent> sender, types::Channel channel)
      : sender_(std::move(sender)), channel_(channel) {}

  void ready(std::string_view label) const;
  void ended(std::string_view message) const;
  types::Channel channel() const { return channel_; }

 private:
  runtime::Sender<session::SourceEvent> sender_;
  types::Channel channel_;
};

// A running capture source. It is created running and stops when destroyed.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // The source's label, fixed when it started.
  virtual std::string describe() const = 0;
};

}  // namespace quornvale_core::capture
