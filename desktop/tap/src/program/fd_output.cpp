#include "program/fd_output.hpp"

#include <cerrno>
#include <unistd.h>

namespace quornvale_tap::program {

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

FdSink::FdSink(int fd, std::function<void(int)> on_failure) : fd_(fd), on_failure_(std::move(on_failure)) {}

void FdSink::write(std::span<const std::uint8_t> bytes) {
  if (failed_ || bytes.empty()) return;
  const int error = write_all(fd_, bytes);
  if (error == 0) return;
  if (error == EPIPE) ::_exit(0);
  failed_ = true;
  on_failure_(error);
}

}  // namespace quornvale_tap::program
