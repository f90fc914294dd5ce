/*
 * Turns a snapshot of the process table into one entry per known application kind and writes such
 * entries as JSON. `detect` works in passes: it picks the root processes by their classified
 * names, expands each root to its descendants, merges roots of the same kind and sorts the result
 * by rank. Helper processes with unknown names therefore still join an entry, through their parent
 * links. Nothing is kept between calls.
 */
#include "meeting.hpp"

#include "json.hpp"

#include <algorithm>
#include <unordered_map>

namespace quornvale_core::meeting {
namespace {

// The words are string literals, so the views inside a copied `AppKind` stay valid for the whole
// run.
constexpr AppKind kZoom{"zoom", "Zoom"};
constexpr AppKind kTeams{"teams", "Microsoft Teams"};
constexpr AppKind kChrome{"chrome", "Google Chrome"};
constexpr AppKind kEdge{"edge", "Microsoft Edge"};
constexpr AppKind kSafari{"safari", "Safari"};
constexpr AppKind kFirefox{"firefox", "Firefox"};
constexpr AppKind kWebex{"webex", "Webex"};
constexpr AppKind kSlack{"slack", "Slack"};
constexpr AppKind kFaceTime{"facetime", "FaceTime"};
constexpr AppKind kSkype{"skype", "Skype"};
constexpr AppKind kDiscord{"discord", "Discord"};

// Only ASCII letters change; every other byte stays as it is.
std::string ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lower ranks sort first. A word without a line here, such as "slack" or "discord", falls through
// to 3, and so would a newly added kind.
int priority(std::string_view kind) {
  if (kind == "zoom") return 0;
  if (kind == "teams" || kind == "webex" || kind == "skype" || kind == "facetime") return 1;
  if (kind == "edge" || kind == "chrome" || kind == "safari" || kind == "firefox") return 2;
  return 3;
}

// The root's id, then every process below it; each id once, even when parent links loop.
std::vector<std::uint32_t> tree_of(std::uint32_t root, std::span<const platform::ProcessRecord> snapshot) {
  // `ids` is both the result and the set of processes already seen; `pending` holds those whose
  // children are still to be looked up.
  std::vector<std::uint32_t> ids{root};
  std::vector<std::uint32_t> pending{root};
  while (!pending.empty()) {
    const std::uint32_t parent = pending.back();
    pending.pop_back();
    for (const auto& process : snapshot) {
      // A record without a parent never equals a number, so it is never taken for a child. With
      // root 10, process 11 under 10 and 12 under 11, the result is 10, 11, 12.
      if (process.parent == parent && std::find(ids.begin(), ids.end(), process.pid) == ids.end()) {
        ids.push_back(process.pid);
        pending.push_back(process.pid);
      }
    }
  }
  return ids;
}

void write(json::Writer& out, const MeetingApp& app) {
  out.begin_object().field("kind", app.kind).field("label", app.label).key("pids").begin_array();
  for (const auto pid : app.pids) out.u64(pid);
  out.end_array().end_object();
}

}  // namespace

// The first matching rule wins, so the order of the tests matters. Prefix rules also take helpers
// such as "Google Chrome Helper", while exact rules do not: "chrome_helper" matches nothing here
// and joins an entry only through its parent.
std::optional<AppKind> classify(std::string_view name) {
  const std::string n = ascii_lower(name);
  const auto is = [&](std::string_view word) { return n == word; };
  const auto starts = [&](std::string_view word) { return n.starts_with(word); };
  if (n.empty()) return std::nullopt;
  if (starts("zoom") || is("caphost") || is("cpthost")) return kZoom;
  if (n.find("teams") != std::string::npos) return kTeams;
  // Linux builds name their processes "zoom", "teams-for-linux", "chrome", "msedge", "slack",
  // "skypeforlinux" and "Discord", which the rules match as they are; Debian's Chromium and
  // Firefox ("chromium", "firefox-esr") and Mozilla's own build ("firefox-bin") are added by name.
  if (starts("google chrome") || is("chrome") || is("chrome.exe") || is("chromium")) return kChrome;
  if (starts("microsoft edge") || is("msedge") || is("msedge.exe")) return kEdge;
  if (is("safari")) return kSafari;
  if (is("firefox") || is("firefox.exe") || is("firefox-esr") || is("firefox-bin")) return kFirefox;
  if (starts("webex")) return kWebex;
  if (starts("slack")) return kSlack;
  if (is("facetime")) return kFaceTime;
  if (starts("skype")) return kSkype;
  if (starts("discord")) return kDiscord;
  return std::nullopt;
}

std::vector<MeetingApp> detect(std::span<const platform::ProcessRecord> snapshot) {
  // The map points into `snapshot`, which must stay unchanged during the call. If a pid occurs
  // twice, `emplace` keeps the first record.
  std::unordered_map<std::uint32_t, const platform::ProcessRecord*> by_pid;
  for (const auto& process : snapshot) by_pid.emplace(process.pid, &process);

  // A process of a known kind whose parent is of the same kind belongs to its parent's tree.
  struct Root {
    std::uint32_t pid;
    AppKind kind;
  };
  std::vector<Root> roots;
  for (const auto& process : snapshot) {
    const auto kind = classify(process.name);
    if (!kind) continue;
    if (process.parent) {
      const auto parent = by_pid.find(*process.parent);
      // `kind` is set here, so a parent of no known kind compares unequal. Zoom 101 under Zoom 100
      // is skipped, but under a shell, or with its parent absent from the snapshot, it becomes a
      // root.
      if (parent != by_pid.end() && classify(parent->second->name) == kind) continue;
    }
    roots.push_back({process.pid, *kind});
  }

  std::vector<MeetingApp> apps;
  for (const auto& root : roots) {
    const auto ids = tree_of(root.pid, snapshot);
    // Separate trees of one kind share an entry: Chrome roots 200 and 300 give one "chrome" entry
    // holding the pids of both trees.
    const auto same = std::find_if(apps.begin(), apps.end(), [&](const MeetingApp& app) { return app.kind == root.kind.kind; });
    if (same != apps.end()) {
      same->pids.insert(same->pids.end(), ids.begin(), ids.end());
    } else {
      apps.push_back({std::string(root.kind.kind), std::string(root.kind.label), ids});
    }
  }
  // Chrome, Slack, Zoom in found order become Zoom (0), Chrome (2), Slack (3). Stability keeps
  // Chrome before Firefox if it was found first, as both rank 2.
  std::stable_sort(apps.begin(), apps.end(),
                   [](const MeetingApp& a, const MeetingApp& b) { return priority(a.kind) < priority(b.kind); });
  return apps;
}

// The temporary snapshot lives until the inner call returns, so the span over it stays valid, and
// the result owns its strings.
std::vector<MeetingApp> detect() { return detect(platform::system_process_table().snapshot()); }

std::string to_json(const MeetingApp& app) {
  json::Writer out;
  write(out, app);
  return out.take();
}

std::string to_json(std::span<const MeetingApp> apps) {
  json::Writer out;
  out.begin_array();
  for (const auto& app : apps) write(out, app);
  out.end_array();
  return out.take();
}

}  // namespace quornvale_core::meeting
