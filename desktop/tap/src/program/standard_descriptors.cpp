#include "program/standard_descriptors.hpp"

#include <cerrno>
#include <fcntl.h>

namespace quornvale_tap::program {

StandardDescriptors open_standard_descriptors() {
  StandardDescriptors found;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so this one is the lowest free descriptor.
    ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd == 1) found.output_was_closed = true;
  }
  return found;
}

}  // namespace quornvale_tap::program
