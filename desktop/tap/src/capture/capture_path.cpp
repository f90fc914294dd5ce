#include "capture/capture_path.hpp"

#include "capture/downmix.hpp"

namespace quornvale_tap::capture {

CapturePath::CapturePath(const StreamFormat& format, ByteSink& sink)
    : sink_(sink), format_(format), resampler_(format.sample_rate) {}

void CapturePath::process(BufferList buffers) {
  apply_pending_change();
  downmix(format_, buffers, mono_);
  resampler_.emit(mono_, sink_);
}

void CapturePath::change_format(const StreamFormat& format) {
  Resampler fresh(format.sample_rate);
  std::lock_guard lock(pending_mutex_);
  pending_.emplace(Pending{format, std::move(fresh)});
  has_pending_.store(true, std::memory_order_release);
}

void CapturePath::apply_pending_change() {
  if (!has_pending_.load(std::memory_order_acquire)) return;
  // The other side holds the lock only to put one record in place; when it does, the change
  // waits for the next call rather than the I/O thread for the lock.
  std::unique_lock lock(pending_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  format_ = pending_->format;
  std::swap(resampler_, pending_->resampler);
  has_pending_.store(false, std::memory_order_relaxed);
}

}  // namespace quornvale_tap::capture
