#include "program/fd_output.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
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

FdSink::FdSink(int fd, bool reader_gone, std::function<void(int)> on_failure)
    : fd_(fd), reader_gone_(reader_gone), on_failure_(std::move(on_failure)) {}

void FdSink::write(std::span<const std::uint8_t> bytes) {
  if (reader_gone_) ::_exit(0);
  // A pipe that reports room takes a piece of up to PIPE_BUF bytes whole, at once; pieces stay
  // whole samples, so what is dropped never splits one.
  while (!failed_ && !bytes.empty()) {
    pollfd room{fd_, POLLOUT, 0};
    const int ready = ::poll(&room, 1, 0);
    if (ready == 0) return;
    const ssize_t written = ready < 0 ? -1 : ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0) {
      if (errno != EINTR) fail(errno);
      continue;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void FdSink::fail(int error) {
  if (error == EPIPE) ::_exit(0);
  failed_ = true;
  on_failure_(error);
}

}  // namespace quornvale_tap::program
