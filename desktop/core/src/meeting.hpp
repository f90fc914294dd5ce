#pragma once

#include "platform/process_table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Finds the meeting and browser applications that run, so that the call audio can be taken from
// their processes alone.
namespace quornvale_core::meeting {

// One kind of application: the word the page chooses by, and its display name.
struct AppKind {
  std::string_view kind;
  std::string_view label;
  bool operator==(const AppKind&) const = default;
};

// One running application with all the processes of its trees.
struct MeetingApp {
  std::string kind;
  std::string label;
  std::vector<std::uint32_t> pids;
  bool operator==(const MeetingApp&) const = default;
};

// The kind of application a process name belongs to, or none.
std::optional<AppKind> classify(std::string_view name);

// One entry per kind found in `snapshot`, Zoom first, then the other meeting applications, the
// browsers and the rest; equal ranks keep the order in which they were found.
std::vector<MeetingApp> detect(std::span<const platform::ProcessRecord> snapshot);

// The same over a fresh snapshot of this system's process table. Blocks while it reads it.
std::vector<MeetingApp> detect();

// Compact JSON: {"kind":…,"label":…,"pids":[…]}, and a list as an array of such objects.
std::string to_json(const MeetingApp& app);
std::string to_json(std::span<const MeetingApp> apps);

}  // namespace quornvale_core::meeting
