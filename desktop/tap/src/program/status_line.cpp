/*
 * Serialises a JSON object completely before writing, so a failed dump leaves no partial line, and
 * ends the process when nobody reads the output any more.
 */
#include "program/status_line.hpp"

#include "program/fd_output.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace quornvale_tap::program {

void write_status(int fd, const nlohmann::ordered_json& object) {
  std::string line;
  try {
    line = object.dump();
  } catch (const nlohmann::json::type_error&) {
    return;  // not valid UTF-8
  }
  line.push_back('\n');
  const int error = write_all(fd, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  if (error == EPIPE) ::_exit(0);
}

}  // namespace quornvale_tap::program
