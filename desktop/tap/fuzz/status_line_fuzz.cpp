// The tap program's status lines: an "error" line with any message and a "format" line with any
// rate are written as one line of JSON that reads back as what was written, and that the
// desktop side reads with the same event and message; a message that is not UTF-8 writes
// nothing.
#include "capture/helper_line.hpp"
#include "json.hpp"
#include "program/status_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using nlohmann::ordered_json;
using quornvale_core::capture::sidecar::HelperLine;

// What one write_status puts into a pipe.
std::string written(const ordered_json& status) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) __builtin_trap();
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  quornvale_tap::program::write_status(ends[1], status);
  ::close(ends[1]);
  std::string out;
  char block[4096];
  for (ssize_t got; (got = ::read(ends[0], block, sizeof block)) > 0;) out.append(block, static_cast<std::size_t>(got));
  ::close(ends[0]);
  return out;
}

void check_line(const ordered_json& status, const std::string& line) {
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) __builtin_trap();
  const auto read = ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (read.is_discarded() || read != status) __builtin_trap();
  const auto seen = HelperLine::parse(std::string_view(line).substr(0, line.size() - 1));
  if (!seen || seen->event != status["event"].get<std::string>()) __builtin_trap();
  if (status.contains("message") && seen->message != status["message"].get<std::string>()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 64 KiB of message at most, so that a line always fits the pipe.
  const std::string message(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 1 << 16));
  const ordered_json error = {{"event", "error"}, {"message", message}};
  const auto error_line = written(error);
  if (quornvale_core::json::is_valid_utf8(message)) {
    check_line(error, error_line);
  } else if (!error_line.empty()) {
    __builtin_trap();
  }

  double rate = 48000.0;
  if (size >= sizeof rate) std::memcpy(&rate, data, sizeof rate);
  if (std::isfinite(rate)) {
    const ordered_json format = {{"event", "format"}, {"sample_rate", rate}, {"channels", 2}, {"mode", "global"},
                                 {"pids", ordered_json::array({static_cast<std::int32_t>(size), -1})}};
    check_line(format, written(format));
  }
  return 0;
}
