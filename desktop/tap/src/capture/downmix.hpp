#pragma once

#include "capture/stream_format.hpp"

#include <vector>

namespace quornvale_tap::capture {

// Mixes one buffer list in the tap's format down to mono floats at the tap's rate. `mono` is
// replaced by the block (empty when the list yields nothing). Reads never go past a buffer's
// byte size, whatever the format claims.
void downmix(const StreamFormat& format, BufferList buffers, std::vector<float>& mono);

}  // namespace quornvale_tap::capture
