#pragma once

#include "capture/byte_sink.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace quornvale_tap::program {

// Writes all of `bytes` to `fd`: one write unless the system takes less, retried on interruption.
// Returns 0 or the errno of the write that failed.
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Standard output as the capture path's sink. A closed reading end ends the process with status
// 0 (the same as SIGPIPE, which a thread may have blocked or a parent may have ignored); any
// other failure is handed once to `on_failure` with its errno, and later blocks are dropped.
//
// Thread safety: write() on one thread at a time (the I/O thread).
class FdSink final : public capture::ByteSink {
 public:
  FdSink(int fd, std::function<void(int)> on_failure);
  void write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  std::function<void(int)> on_failure_;
  bool failed_ = false;
};

}  // namespace quornvale_tap::program
