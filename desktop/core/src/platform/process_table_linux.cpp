#include "platform/process_table.hpp"

#include "json.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quornvale_core::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// One line of /proc/<pid>/stat: "pid (name) state ppid …". The name is the kernel's command
// name, which may itself hold spaces and parentheses, so it ends at the last ')'.
std::optional<ProcessRecord> parse_stat(std::uint32_t pid, std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);  // " S 1234 …"
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  const auto ppid = parse_u32(rest.substr(0, rest.find(' ')));
  if (!ppid) return std::nullopt;
  ProcessRecord record{pid, std::nullopt, json::to_valid_utf8(stat.substr(open + 1, close - open - 1))};
  if (*ppid != 0) record.parent = *ppid;
  return record;
}

class ProcFsTable final : public ProcessTable {
 public:
  std::vector<ProcessRecord> snapshot() const override {
    std::vector<ProcessRecord> records;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const auto pid = parse_u32(it->path().filename().native());
      if (!pid) continue;
      // A process that ends while the table is read is simply left out.
      std::ifstream file(it->path() / "stat", std::ios::binary);
      const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      if (auto record = parse_stat(*pid, stat)) records.push_back(std::move(*record));
    }
    return records;
  }
};

}  // namespace

const ProcessTable& system_process_table() {
  static const ProcFsTable table;
  return table;
}

}  // namespace quornvale_core::platform
