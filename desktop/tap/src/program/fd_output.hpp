#pragma once

#include "capture/byte_sink.hpp"

#include <cstdint>
#include <functional>
#include <span>

namespace quornvale_tap::program {

// Writes all of `bytes` to `fd`: one write unless the system takes less, retried on interruption.
// Returns 0 or the errno of the write that failed.
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Standard output as the capture path's sink. It never waits for the reader: what the pipe has
// no room for when a block comes is dropped, as a full reader drops what it cannot take, so the
// I/O thread never blocks on it. A closed reading end, or an output that was closed from the
// start, ends the process with status 0 (the same as SIGPIPE, which a thread may have blocked or
// a parent may have ignored); any other failure is handed once to `on_failure` with its errno,
// and later blocks are dropped.
//
// Thread safety: write() on one thread at a time (the I/O thread).
class FdSink final : public capture::ByteSink {
 public:
  FdSink(int fd, bool reader_gone, std::function<void(int)> on_failure);
  void write(std::span<const std::uint8_t> bytes) override;

 private:
  void fail(int error);

  int fd_;
  bool reader_gone_;
  std::function<void(int)> on_failure_;
  bool failed_ = false;
};

}  // namespace quornvale_tap::program
