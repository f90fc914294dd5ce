#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quornvale_core::platform {

// One running process as the process table lists it.
struct ProcessRecord {
  std::uint32_t pid;
  std::optional<std::uint32_t> parent;  // none for processes without a parent
  std::string name;                     // as the system reports it; bytes that are not UTF-8 read as U+FFFD

  bool operator==(const ProcessRecord&) const = default;
};

// The table of running processes.
//
// Thread safety: any thread; each snapshot is read afresh.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every running process, in the table's own order. Blocks while it reads the table.
  virtual std::vector<ProcessRecord> snapshot() const = 0;
};

// This system's process table.
const ProcessTable& system_process_table();

}  // namespace quornvale_core::platform
