#pragma once

#include "capture/byte_sink.hpp"
#include "capture/resampler.hpp"
#include "capture/stream_format.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace quornvale_tap::capture {

// The I/O procedure: down-mixes each buffer list in the tap's format, resamples it to 16 kHz
// and writes it. A format change takes effect between two calls: it is held as pending, with a
// resampler built for its rate, and applied at the start of the next call, so a call never
// mixes two formats and a reset is never overwritten by the end of a call that began before it.
//
// Thread safety: process() runs on one thread at a time (the platform's I/O thread) and never
// waits; change_format() may be called from any other thread.
class CapturePath {
 public:
  // The format must have a sample rate above 0.
  CapturePath(const StreamFormat& format, ByteSink& sink);

  void process(BufferList buffers);

  // Takes the new format and starts a fresh resampler at its rate (position 0, no carried
  // sample, silence in the filter). The format must have a sample rate above 0.
  void change_format(const StreamFormat& format);

  // The resampler as the I/O thread sees it; for tests, between calls.
  const Resampler& resampler() const { return resampler_; }

 private:
  void apply_pending_change();

  ByteSink& sink_;
  StreamFormat format_;
  Resampler resampler_;
  std::vector<float> mono_;

  struct Pending {
    StreamFormat format;
    Resampler resampler;
  };
  std::mutex pending_mutex_;
  // Once applied, it holds the resampler that was replaced, so that it is freed by the next
  // change rather than on the I/O thread.
  std::optional<Pending> pending_;
  std::atomic<bool> has_pending_{false};
};

}  // namespace quornvale_tap::capture
