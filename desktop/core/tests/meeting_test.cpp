/*
 * Checks how a list of processes becomes a list of running meeting applications. `classify` looks
 * at one process name and gives an application kind or nothing. `detect` takes a whole snapshot,
 * starts from the processes with known names, follows parent links down to their descendants and
 * returns one entry per kind. `to_json` writes such entries out. The snapshots are written out in
 * the tests, so nothing here depends on what the machine is running.
 */
#include "meeting.hpp"

#include <gtest/gtest.h>

namespace quornvale_core::meeting {
namespace {

using platform::ProcessRecord;

TEST(Classify, MatchesTheKnownApplicationNames) {
  struct Case {
    std::string_view name;
    std::optional<AppKind> expected;
  };
  const AppKind zoom{"zoom", "Zoom"}, teams{"teams", "Microsoft Teams"}, chrome{"chrome", "Google Chrome"},
      edge{"edge", "Microsoft Edge"}, safari{"safari", "Safari"}, firefox{"firefox", "Firefox"},
      webex{"webex", "Webex"}, slack{"slack", "Slack"}, facetime{"facetime", "FaceTime"}, skype{"skype", "Skype"},
      discord{"discord", "Discord"};
  // The rows without a match fix how far each rule reaches: "CptHost" counts in any letter case
  // but only as the whole name, so "cpthost2" is unknown, while "webexhelper" is still Webex. A
  // name that fits two applications goes to the one that takes precedence: "zoom teams" is Zoom,
  // and "Google Chrome Teams" is Teams, not Chrome.
  const Case cases[] = {
      {"zoom.us", zoom},
      {"ZoomWebviewHost", zoom},
      {"CptHost", zoom},
      {"caphost", zoom},
      {"cpthost2", std::nullopt},
      {"zoom teams", zoom},
      {"Microsoft Teams", teams},
      {"MSTeams", teams},
      {"Google Chrome Teams", teams},
      {"Google Chrome", chrome},
      {"Google Chrome Helper (Renderer)", chrome},
      {"chrome", chrome},
      {"Chrome.exe", chrome},
      {"chrome_crashpad", std::nullopt},
      {"chromium-browser", std::nullopt},
      {"Microsoft Edge Helper", edge},
      {"msedge", edge},
      {"MSEDGE.EXE", edge},
      {"edge", std::nullopt},
      {"Safari", safari},
      {"safari2", std::nullopt},
      {"SAFAR\xC4\xB0", std::nullopt},  // only ASCII letters are lowered
      {"firefox", firefox},
      {"Firefox.exe", firefox},
      {"firefox-developer", std::nullopt},
      {"Webex", webex},
      {"webexhelper", webex},
      {"Slack Helper", slack},
      {"FaceTime", facetime},
      {"FaceTimeHelper", std::nullopt},
      {"Skype", skype},
      {"DiscordPTB", discord},
      {"ZOOM\xC3\x89", zoom},
      {"", std::nullopt},
      {"zoo", std::nullopt},
      {"bash", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.name), c.expected) << c.name;
  }
}

// The names that Debian's packages, Flatpaks and the vendors' own Linux builds give their
// processes, as the process table reports them (at most 15 bytes).
TEST(Classify, MatchesTheLinuxBuildsOfTheSameApplications) {
  // "teams-for-linux" is exactly 15 bytes, so it arrives whole. Endings are not accepted freely:
  // "firefox-esr" and "firefox-bin" match here, but "firefox-developer" gives nothing in the test
  // above.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"zoom", "zoom"},          {"teams-for-linux", "teams"}, {"teams", "teams"},         {"chrome", "chrome"},
      {"chromium", "chrome"},    {"msedge", "edge"},           {"firefox-esr", "firefox"}, {"firefox-bin", "firefox"},
      {"firefox", "firefox"},    {"slack", "slack"},           {"Discord", "discord"},     {"skypeforlinux", "skype"},
  };
  for (const auto& [name, kind] : cases) {
    const auto found = classify(name);
    // Must stop the test on a miss, because the next line reads through `found`.
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->kind, kind) << name;
  }
}

TEST(Detect, GathersEachApplicationsTreeDepthFirstFromItsRoot) {
  // Children may be listed before their parents; the walk takes the child found last first.
  const ProcessRecord snapshot[] = {
      {101, 100, "CptHost"},  {103, 102, "renderer"}, {100, 1, "zoom.us"},
      {104, 101, "aomhost"},  {102, 100, "ZoomWebviewHost"}, {1, std::nullopt, "launchd"},
      {50, 1, "bash"},
  };
  // Only 100 is a root. 101 and 102 have Zoom names too, but they sit below 100 and so add no
  // second entry. The pids are expected in ascending order, whatever the order of the rows.
  EXPECT_EQ(detect(snapshot), (std::vector<MeetingApp>{{"zoom", "Zoom", {100, 101, 102, 103, 104}}}));
}

TEST(Detect, MergesRootsOfOneKindAndOrdersKindsByPriority) {
  struct Case {
    const char* name;
    std::vector<ProcessRecord> snapshot;
    std::vector<MeetingApp> expected;
  };
  // In the second case 200, 300 and 400 are roots: their parents are absent from the snapshot (1
  // and 999) or of no known kind (2). In the third, Slack is found first and comes last, while
  // FaceTime and Webex, like Safari and Chrome, keep the order of the snapshot. In the loop, each
  // process is an ancestor of the others, so the walk has to end by itself and list each pid once.
  const Case cases[] = {
      {"nothing known", {{1, std::nullopt, "launchd"}, {2, 1, "bash"}}, {}},
      {"two roots of one kind",
       {{200, 1, "chrome"}, {201, 200, "chrome"}, {300, 2, "Google Chrome"}, {2, 1, "bash"}, {301, 300, "helper"},
        {400, 999, "chrome"}},
       {{"chrome", "Google Chrome", {200, 201, 300, 301, 400}}}},
      {"priority, then the order found",
       {{10, 1, "Slack"}, {20, 1, "Safari"}, {30, 1, "chrome"}, {40, 1, "FaceTime"}, {50, 1, "zoom.us"},
        {60, 1, "Webex"}},
       {{"zoom", "Zoom", {50}},
        {"facetime", "FaceTime", {40}},
        {"webex", "Webex", {60}},
        {"safari", "Safari", {20}},
        {"chrome", "Google Chrome", {30}},
        {"slack", "Slack", {10}}}},
      {"a loop of parent links", {{10, 30, "zoom.us"}, {20, 10, "helper"}, {30, 20, "launchd"}},
       {{"zoom", "Zoom", {10, 20, 30}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect(c.snapshot), c.expected) << c.name;
  }
}

TEST(MeetingAppJson, WritesKindLabelAndPids) {
  // 4294967295 is the largest 32-bit pid and would come out as -1 if written as a signed number.
  // An application without pids still gets an empty array.
  const std::vector<MeetingApp> apps{{"zoom", "Zoom", {100, 4294967295u}}, {"teams", "Microsoft Teams", {}}};
  EXPECT_EQ(to_json(apps), R"([{"kind":"zoom","label":"Zoom","pids":[100,4294967295]},)"
                           R"({"kind":"teams","label":"Microsoft Teams","pids":[]}])");
  EXPECT_EQ(to_json(std::vector<MeetingApp>{}), "[]");
}

}  // namespace
}  // namespace quornvale_core::meeting
