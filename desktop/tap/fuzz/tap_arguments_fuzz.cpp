// The tap program's command line: the arguments are the input's pieces between zero bytes. Any
// list reads to options or a usage error, and every process id read is one that reads back from
// its decimal form.
#include "program/arguments.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quornvale_tap::program;
  std::vector<std::string_view> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    args.push_back(rest.substr(0, end));
  }
  args.push_back(rest);

  const auto read = read_arguments(args);
  if (const auto* options = std::get_if<Options>(&read)) {
    for (const auto pid : options->pids) {
      if (parse_number(std::to_string(pid)) != pid) __builtin_trap();
    }
  } else if (std::get<UsageError>(read).message.empty()) {
    __builtin_trap();
  }
  return 0;
}
