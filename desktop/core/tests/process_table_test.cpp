/*
 * Reads the real process table and looks for the test process in it. `ProcessName` sets a name in
 * the kernel, a snapshot is taken while it holds, and the record found by pid is compared with
 * what the system calls report. The last test sends such a name through meeting detection.
 */
#include "meeting.hpp"
#include "platform/process_table.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

namespace quornvale_core::platform {
namespace {

// Gives this process a command name for the length of a test.
class ProcessName {
 public:
  // Linux gives the name to the calling thread, so this belongs on the main thread, whose name
  // stands for the process.
  explicit ProcessName(const char* name) {
    ::prctl(PR_GET_NAME, saved_);
    ::prctl(PR_SET_NAME, name);
  }
  ~ProcessName() { ::prctl(PR_SET_NAME, saved_); }

 private:
  // The kernel writes at most 16 bytes, the final zero included.
  char saved_[17] = {};
};

// Returns a copy, because callers pass a temporary snapshot that is gone after the statement.
std::optional<ProcessRecord> find_self(const std::vector<ProcessRecord>& snapshot) {
  const auto self = std::find_if(snapshot.begin(), snapshot.end(),
                                 [](const ProcessRecord& p) { return p.pid == static_cast<std::uint32_t>(::getpid()); });
  if (self == snapshot.end()) return std::nullopt;
  return *self;
}

TEST(ProcessTable, ListsThisProcessWithItsParentAndKernelName) {
  struct Case {
    const char* set;
    std::string read;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a) (b c)", "a) (b c)"},      // the name ends at the last parenthesis of the line
      {"x\xff y", "x\xEF\xBF\xBD y"},  // a byte that is not UTF-8 reads as U+FFFD
  };
  for (const auto& c : cases) {
    // Has to live until the snapshot is taken; its destructor restores the old name before the
    // next case.
    ProcessName name(c.set);
    const auto self = find_self(system_process_table().snapshot());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(*self, (ProcessRecord{static_cast<std::uint32_t>(::getpid()),
                                    static_cast<std::uint32_t>(::getppid()), c.read}));
  }
}

TEST(ProcessTable, FeedsDetection) {
  ProcessName name("zoom.us");
  const auto apps = meeting::detect();
  const auto zoom = std::find_if(apps.begin(), apps.end(), [](const meeting::MeetingApp& a) { return a.kind == "zoom"; });
  ASSERT_NE(zoom, apps.end());
  // Looks only for this pid, since a real Zoom on the machine would add its own to the same entry.
  EXPECT_NE(std::find(zoom->pids.begin(), zoom->pids.end(), static_cast<std::uint32_t>(::getpid())), zoom->pids.end());
}

}  // namespace
}  // namespace quornvale_core::platform
