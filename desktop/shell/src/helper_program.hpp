#pragma once

#include "error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The desktop's helper programs (the opener, the default-application tool), run to their end.
namespace quornvale_desktop_lib {

struct HelperExit {
  int status = 0;      // as waitpid stores it
  std::string output;  // standard output, when asked for: at most its first 64 KiB
};

enum class HelperOutput { inherit, capture };

// Starts `argv[0]`, found on the search path, with `argv` as its arguments, standard input from
// the null device and standard error inherited, and waits up to `wait` for it to end. None when
// it still runs then: it is left running and its end is collected in the background. The error
// carries the system's text when it cannot be started.
//
// Thread safety: any thread; it blocks the caller for up to `wait`.
quornvale_core::Result<std::optional<HelperExit>> run_helper(const std::vector<std::string>& argv,
                                                            std::chrono::milliseconds wait, HelperOutput output);

}  // namespace quornvale_desktop_lib
