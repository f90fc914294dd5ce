// The shell's toolkit-free logic: the trigger parsers and handlers, overlay control, the bridge's
// message reader, the permission list, the compiled-in context and the embedded files.
#include "assets.hpp"
#include "bridge_message.hpp"
#include "context.hpp"
#include "env_support.hpp"
#include "fake_app.hpp"
#include "overlay.hpp"
#include "triggers.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using testing::Emitted;
using testing::FakeWindow;
using testing::RecordingApp;
namespace fs = std::filesystem;
// Rows that expect this value check clamping: too large a number becomes the cap and is not
// rejected. The rows place it at 14400, since 14400 passes unchanged while 14401 comes back as the
// cap.
constexpr auto kCap = kMaxTriggerSeconds;

// A number may carry one leading plus and must otherwise be digits to the end of the argument.
// Signs, spaces, units or decimals make it unreadable, and the flag then falls back to its default
// as if no value had followed.
TEST(Parsers, FlagsFollowTheNumberRule) {
  struct Case {
    std::vector<std::string> args;
    // Empty means that the flag is absent. That differs from 0, which is a valid request, and from
    // 15, the default for a flag whose value is missing or unreadable.
    std::optional<Seconds> hear;
  };
  // Overflow and the cap are separate outcomes: 18446744073709551615 still fits in 64 unsigned
  // bits and is clamped, while one more does not fit and gives the default 15. When the flag is
  // repeated the first value wins, and its name must match exactly, case included.
  const Case cases[] = {
      {{"prog"}, std::nullopt},
      {{"prog", "--hear"}, 15},
      {{"prog", "--hear", "0"}, 0},
      {{"prog", "--hear", "+7"}, 7},
      {{"prog", "--hear", "-5"}, 15},
      {{"prog", "--hear", "5s"}, 15},
      {{"prog", "--hear", "5.0"}, 15},
      {{"prog", "--hear", " 5"}, 15},
      {{"prog", "--hear", "+"}, 15},
      {{"prog", "--hear", ""}, 15},
      {{"prog", "--hear", "14400"}, 14400},
      {{"prog", "--hear", "14401"}, kCap},
      {{"prog", "--hear", "18446744073709551615"}, kCap},
      {{"prog", "--hear", "18446744073709551616"}, 15},
      {{"prog", "--hear", "5", "--hear", "9"}, 5},
      {{"prog", "--HEAR", "5"}, std::nullopt},
      {{"prog", "--hearing", "5"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hear_seconds(c.args), c.hear) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(selftest_seconds({"prog", "--selftest"}), 60u);
  // The unreadable "x" gives the default of 60; the 3 belongs to the other flag and must not be
  // picked up.
  EXPECT_EQ(selftest_seconds({"prog", "--selftest", "x", "--hear", "3"}), 60u);
  EXPECT_EQ(selftest_seconds({"prog", "--hear", "3"}), std::nullopt);
  EXPECT_EQ(selftest_seconds({"prog", "--selftest", "2147484"}), kCap);
}

// Each link goes through both parsers, so a row also proves that a link meant for one trigger
// leaves the other empty.
TEST(Parsers, LinksTakeTheFirstSecondsValue) {
  struct Case {
    std::string link;
    std::optional<Seconds> hear;
    std::optional<Seconds> selftest;
  };
  const Case cases[] = {
      {"quornvale://hear?seconds=30&x=1", 30, std::nullopt},
      {"quornvale://hear?seconds=", 15, std::nullopt},
      {"quornvale://hear", 15, std::nullopt},
      {"quornvale://hearing", 15, std::nullopt},
      {"quornvale://hear?x=1&seconds=4seconds=9", 4, std::nullopt},
      {"quornvale://hear?seconds=-3", 15, std::nullopt},
      {"quornvale://selftest?seconds=5", std::nullopt, 5},
      {"quornvale://selftest?seconds=+5&seconds=6", std::nullopt, 5},
      {"quornvale://selftest", std::nullopt, 60},
      {"quornvale://hear?seconds=18446744073709551615", kCap, std::nullopt},
      {"quornvale://selftest?seconds=2147484", std::nullopt, kCap},
      {"QUORNVALE://hear", std::nullopt, std::nullopt},
      {"quornvale://connect?code=ABCDE&seconds=5", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hear_seconds_from_url(c.link), c.hear) << c.link;
    EXPECT_EQ(selftest_seconds_from_url(c.link), c.selftest) << c.link;
  }
}

// Only the scheme changes case. The rest, such as "Connect" and the code "Ab", must come back
// untouched, and text that is no URL gives an empty result.
TEST(Parsers, LinksAreNormalisedToLowerCaseSchemes) {
  EXPECT_EQ(normalise_link("QuornVale://Connect?code=Ab"), "quornvale://Connect?code=Ab");
  EXPECT_EQ(normalise_link("quornvale://hear?seconds=3"), "quornvale://hear?seconds=3");
  EXPECT_EQ(normalise_link("not a url"), std::nullopt);
  EXPECT_EQ(normalise_link(""), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so recorded events and window calls start empty
// every time. The table tests make their own app per row and borrow just the state and the runtime
// from here.
class TriggersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = &app_.add_window("main");
    overlay_ = &app_.add_window("overlay");
  }

  // Reduces a window's call log to the two calls that bring it forward, in their original order,
  // so other calls on the window do not disturb the comparison.
  static std::vector<std::string> focus_calls(const FakeWindow& w) {
    std::vector<std::string> out;
    for (const auto& c : w.calls) {
      if (c == "show" || c == "set_focus") out.push_back(c);
    }
    return out;
  }

  RecordingApp app_;
  AppState state_;
  quornvale_core::runtime::Runtime runtime_{2, 1};
  // Members are initialised in declaration order, so this one has to stay below the three it is
  // built from.
  Triggers triggers_{app_, state_, runtime_};
  // Both pointers refer to windows added to app_ in SetUp; the fixture does not own them.
  FakeWindow* main_ = nullptr;
  FakeWindow* overlay_ = nullptr;
};

// A selftest flag takes precedence: its event is emitted, links on the same command line are
// ignored and the main window stays as it was. Without the flag the main window is brought
// forward, even for an empty argument list, and the links are handled in order.
TEST_F(TriggersTest, SecondLaunch) {
  struct Case {
    std::vector<std::string> args;
    // Event name and payload as JSON text, so a link appears with its quotes and a number without
    // them.
    std::vector<Emitted> events;
    bool shows_main;
  };
  const Case cases[] = {
      {{"prog", "--selftest", "7"}, {{"selftest", "7"}}, false},
      {{"prog", "--selftest", "7", "quornvale://connect?code=X"}, {{"selftest", "7"}}, false},
      {{"prog", "quornvale://connect?code=AB"}, {{"connect-url", R"("quornvale://connect?code=AB")"}}, true},
      // Links take the deep-link road, as at a first launch.
      {{"quornvale://a", "QUORNVALE://b", "x", "quornvale://c"},
       {{"connect-url", R"("quornvale://a")"}, {"connect-url", R"("quornvale://b")"}, {"connect-url", R"("quornvale://c")"}},
       true},
      {{"prog", "quornvale://selftest?seconds=7"}, {{"selftest", "7"}}, true},
      {{"prog", "quornvale://connect?code=a b", "quornvale://connect?code=AB"},
       {{"connect-url", R"("quornvale://connect?code=AB")"}},
       true},
      {{"prog"}, {}, true},
      {{}, {}, true},
  };
  for (const auto& c : cases) {
    // A new app per row keeps events of earlier rows out of the exact comparison below.
    RecordingApp app;
    auto& main = app.add_window("main");
    Triggers triggers{app, state_, runtime_};
    triggers.on_second_launch(c.args);
    EXPECT_EQ(app.events(), c.events) << ::testing::PrintToString(c.args);
    const std::vector<std::string> shown{"show", "set_focus"};
    EXPECT_EQ(focus_calls(main), c.shows_main ? shown : std::vector<std::string>{}) << ::testing::PrintToString(c.args);
  }
}

// The payload must be a JSON array made up of strings. If it is not, nothing is emitted and the
// window is not shown; one non-string element rejects the whole array. An empty array is well
// formed and still shows the window.
TEST_F(TriggersTest, DeepLinks) {
  struct Case {
    std::string payload;
    std::vector<Emitted> events;
    bool shows_main;
  };
  // Events keep the order of the links, whichever trigger each one belongs to.
  const Case cases[] = {
      {R"(["quornvale://selftest?seconds=5","quornvale://connect?code=X"])",
       {{"selftest", "5"}, {"connect-url", R"("quornvale://connect?code=X")"}},
       true},
      {R"(["QUORNVALE://Connect?code=x"])", {{"connect-url", R"("quornvale://Connect?code=x")"}}, true},
      {"[]", {}, true},
      {R"("quornvale://connect?code=X")", {}, false},
      {R"(["quornvale://connect?code=X", 1])", {}, false},
      // A link that is no URL costs only itself.
      {R"(["quornvale://connect?code=X", "not a url"])", {{"connect-url", R"("quornvale://connect?code=X")"}}, true},
      {R"(["quornvale://connect?code=a b", "quornvale://selftest?seconds=5"])", {{"selftest", "5"}}, true},
      {R"({"links":[]})", {}, false},
      {"[", {}, false},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    auto& main = app.add_window("main");
    Triggers triggers{app, state_, runtime_};
    triggers.on_deep_links(c.payload);
    EXPECT_EQ(app.events(), c.events) << c.payload;
    const std::vector<std::string> shown{"show", "set_focus"};
    EXPECT_EQ(focus_calls(main), c.shows_main ? shown : std::vector<std::string>{}) << c.payload;
  }
}

TEST_F(TriggersTest, ShortcutsActOnPressOnly) {
  // The second argument is true for a press and false for a release.
  triggers_.on_shortcut(Triggers::Shortcut::save_me, false);
  triggers_.on_shortcut(Triggers::Shortcut::toggle_overlay, false);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(overlay_->calls.empty());

  triggers_.on_shortcut(Triggers::Shortcut::save_me, true);
  EXPECT_EQ(app_.events(), (std::vector<Emitted>{{"save-me", "null"}}));

  triggers_.on_shortcut(Triggers::Shortcut::toggle_overlay, true);
  // Toggling depends on the visibility read at that moment, so the first press shows the window
  // and the second hides it.
  EXPECT_TRUE(overlay_->visible);
  triggers_.on_shortcut(Triggers::Shortcut::toggle_overlay, true);
  EXPECT_FALSE(overlay_->visible);
  // A visibility that cannot be read counts as hidden.
  overlay_->visible = true;
  // The window is really visible here, so a working read would lead to "hide".
  overlay_->is_visible_fails = true;
  triggers_.on_shortcut(Triggers::Shortcut::toggle_overlay, true);
  // The last call is checked because the visible flag was already true and could not tell a show
  // from no action.
  EXPECT_EQ(overlay_->calls.back(), "show");

  // Without an overlay window the shortcut has nothing to act on. There is no expectation on this
  // call; the test needs it just to return normally.
  RecordingApp no_overlay;
  Triggers{no_overlay, state_, runtime_}.on_shortcut(Triggers::Shortcut::toggle_overlay, true);
}

TEST_F(TriggersTest, CommandLineSelftestComesThreeSecondsLater) {
  testing::TempDir home;
  testing::ScopedEnv env;
  // HOME has to be replaced before start, because the request file is looked up below it and a
  // real one could add an event.
  env.set("HOME", home.path().string());
  triggers_.start({"prog", "--selftest", "20"});
  // One second is well short of the three-second delay, so an event seen here would have come too
  // early.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(app_.wait_for("selftest", "20"));
  EXPECT_EQ(app_.events(), (std::vector<Emitted>{{"selftest", "20"}}));
}

// Covers the whole cycle of the request file: its text is read, the file is removed and one
// selftest event follows.
TEST_F(TriggersTest, RequestFileIsConsumedEveryTwoSeconds) {
  testing::TempDir home;
  testing::ScopedEnv env;
  env.set("HOME", home.path().string());
  triggers_.start({"prog"});
  const auto file = home.path() / "Library" / "Application Support" / "Quornvale" / "selftest.request";
  // The folder is created after start, so polling has to cope with a path that does not exist yet.
  fs::create_directories(file.parent_path());
  struct Case {
    std::string text;
    std::string seconds;
  };
  // Surrounding white space is accepted here, while the flag parser rejects " 5". Unreadable or
  // empty text falls back to 60, and an oversized number is clamped to 14400.
  const Case cases[] = {{" 45\n", "45"}, {"letters", "60"}, {"+", "60"}, {"", "60"}, {"99999999999", "14400"}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary) << c.text;
    // Each row must add exactly one event to those already seen. Ten seconds leaves room for
    // several polls, and the assertion stops the test before back() could be used on an empty
    // list.
    ASSERT_TRUE(app_.wait_for_count(seen + 1, 10s)) << c.text;
    ++seen;
    EXPECT_EQ(app_.events().back(), (Emitted{"selftest", c.seconds})) << c.text;
    // Checked as soon as the event is visible, so the file has to be removed before the event is
    // emitted.
    EXPECT_FALSE(fs::exists(file));
  }
  // Text that is not UTF-8 stays where it is and emits nothing.
  std::ofstream(file, std::ios::binary) << "4\xff";
  // Long enough for at least two polls at two-second intervals, so a late event or removal would
  // show up.
  std::this_thread::sleep_for(4500ms);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(app_.events().size(), seen);
  // Nor does a folder of that name stop the polling for what comes after it.
  fs::remove(file);
  fs::create_directory(file);
  std::this_thread::sleep_for(2500ms);
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << "7";
  // The count has not moved since the five rows above, so this waits for the sixth event.
  ASSERT_TRUE(app_.wait_for_count(seen + 1, 10s));
  EXPECT_EQ(app_.events().back(), (Emitted{"selftest", "7"}));
}

TEST(Overlay, Commands) {
  struct Case {
    std::string name;
    OverlayArgs args;
    bool starts_visible;
    // The exact sequence is compared. Always-on-top and content protection must come before
    // "show", so the window never appears without them having been requested.
    std::vector<std::string> calls;
    bool ends_visible;
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  // The expected x is 1280 - 380 - 24 = 876, which leaves a margin of 24 to the right of a window
  // 380 wide. A resize needs both dimensions, and it runs before any show or hide.
  const Case cases[] = {
      {"show a hidden overlay: placed, then shown",
       {true, std::nullopt, std::nullopt},
       false,
       {"is_visible", "outer_size", "set_position", "set_always_on_top", "set_content_protected", "show"},
       true,
       1280 - 380 - 24,
       60},
      {"show a visible one: kept where it is",
       {true, std::nullopt, std::nullopt},
       true,
       {"is_visible", "set_always_on_top", "set_content_protected", "show"},
       true},
      {"resize only", {std::nullopt, 380, 560}, false, {"set_size"}, false},
      {"one dimension alone does nothing", {std::nullopt, 380, std::nullopt}, true, {}, true},
      {"resize, then hide", {false, 380, 330}, true, {"set_size", "hide"}, false},
      {"nothing at all", {}, true, {}, true},
  };
  for (const auto& c : cases) {
    RecordingApp app;
    auto& w = app.add_window("overlay");
    w.visible = c.starts_visible;
    EXPECT_TRUE(overlay(app, c.args)) << c.name;
    EXPECT_EQ(w.calls, c.calls) << c.name;
    EXPECT_EQ(w.visible, c.ends_visible) << c.name;
    // Rows that leave both coordinates at 0 do not check the position.
    if (c.x || c.y) {
      EXPECT_EQ(std::make_pair(w.x, w.y), std::make_pair(c.x, c.y)) << c.name;
    }
  }
}

TEST(Overlay, MonitorsAndFailures) {
  const OverlayArgs show{true, std::nullopt, std::nullopt};
  {
    RecordingApp app;
    app.monitor = PhysicalSize{390, 800};  // narrower than the window plus the margin
    auto& w = app.add_window("overlay");
    ASSERT_TRUE(overlay(app, show));
    // 390 - 380 - 24 would be -14, so the position is held at 0 and the window does not start off
    // the left edge.
    EXPECT_EQ(w.x, 0);
  }
  for (const bool fails : {false, true}) {  // no monitor, or one that cannot be read
    RecordingApp app;
    app.monitor = std::nullopt;
    app.monitor_fails = fails;
    auto& w = app.add_window("overlay");
    ASSERT_TRUE(overlay(app, show));
    // Neither "is_visible" nor "outer_size" is recorded: without a monitor the placement step is
    // dropped before the window is asked anything, and the overlay is still shown.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"set_always_on_top", "set_content_protected", "show"}));
  }
  struct Failure {
    std::string operation;
    OverlayArgs args;
    // Empty means that the failure is tolerated and the command still succeeds.
    std::optional<std::string> error;
  };
  // Placement and content protection are best effort, so their failures are swallowed. The other
  // operations listed here end the command with their own error.
  const Failure failures[] = {
      {"set_size", {true, 380, 330}, "set_size failed"},
      {"hide", {false, std::nullopt, std::nullopt}, "hide failed"},
      {"outer_size", show, "outer_size failed"},
      {"set_always_on_top", show, "set_always_on_top failed"},
      {"show", show, "show failed"},
      {"set_position", show, std::nullopt},
      {"set_content_protected", show, std::nullopt},
  };
  for (const auto& f : failures) {
    RecordingApp app;
    app.add_window("overlay").fail = f.operation;
    const auto result = overlay(app, f.args);
    // Turns a success into an empty optional, so both outcomes compare with the expected error in
    // one step.
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message()), f.error) << f.operation;
  }
  RecordingApp none;
  // Here a missing overlay is reported as an error, while the shortcut test above passes over it.
  const auto result = overlay(none, show);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no overlay window");
}

TEST(BridgeMessage, ReadsCommandAndRawArguments) {
  struct Case {
    std::string message;
    std::optional<std::string> cmd;
    // Holds the raw argument text when cmd is set, and the expected error message when it is
    // empty.
    std::string args_or_error;
  };
  const Case cases[] = {
      {R"({"cmd":"levels","args":{}})", "levels", "{}"},
      {R"({"cmd":"levels"})", "levels", "{}"},
      {R"({ "args" : null , "cmd" : "levels" })", "levels", "{}"},
      // A key given twice reaches the argument reader as it came.
      {R"({"cmd":"start_capture","args":{"args":{"pids":[1],"pids":[2]}}})", "start_capture",
       R"({"args":{"pids":[1],"pids":[2]}})"},
      {R"({"cmd":"x","args":[1,"a,b]",{"c":"}"}]})", "x", R"([1,"a,b]",{"c":"}"}])"},
      {R"({"cmd":"\u0061pp_log","args":{"line":"\"q\""}})", "app_log", R"({"line":"\"q\""})"},
      {R"({"cmd":5})", std::nullopt, "bridge message has no command name"},
      {R"({"args":{}})", std::nullopt, "bridge message has no command name"},
      {R"(["levels"])", std::nullopt, "bridge message is not a JSON object"},
      {"{\"cmd\":\"levels\"", std::nullopt, "bridge message is not JSON"},
      {"{\"cmd\":\"a\xff\"}", std::nullopt, "bridge message is not JSON"},
      {"", std::nullopt, "bridge message is not JSON"},
      {R"({"cmd":"x","args":)" + std::string(600, '[') + std::string(600, ']') + "}", std::nullopt,
       "bridge message nested too deep"},
      {std::string(2 << 20, ' '), std::nullopt, "bridge message too large"},
  };
  for (const auto& c : cases) {
    const auto call = parse_bridge_message(c.message);
    if (c.cmd) {
      ASSERT_TRUE(call) << c.message << ": " << call.error().message();
      EXPECT_EQ(call->cmd, *c.cmd);
      EXPECT_EQ(call->args_json, c.args_or_error);
    } else {
      // The message is cut to 80 bytes because some failing rows are very long.
      ASSERT_FALSE(call) << c.message.substr(0, 80);
      EXPECT_EQ(call.error().message(), c.args_or_error);
    }
  }
}

TEST(BridgeMessage, RepliesAreJson) {
  // A success value is already JSON and goes in unquoted; an error message is plain text and gets
  // quoted and escaped.
  EXPECT_EQ(bridge_reply(std::string("[1]")), R"({"ok":[1]})");
  EXPECT_EQ(bridge_reply(quornvale_core::Error("bad \"key\"")), R"({"error":"bad \"key\""})");
  // The byte 0xff is not valid UTF-8. It is replaced by U+FFFD, encoded as ef bf bd, so the reply
  // remains valid JSON text.
  EXPECT_EQ(bridge_reply(quornvale_core::Error("x\xff")), "{\"error\":\"x\xef\xbf\xbd\"}");
}

TEST(Context, WindowsAndIdentity) {
  const auto context = build_context({});
  EXPECT_EQ(context.identity.identifier, "com.bellwarden.quornvale");
  EXPECT_EQ(context.identity.version, "0.1.0");
  EXPECT_EQ(context.deep_link_scheme, "quornvale");
  // The binding names exactly two windows in this order, so adding or removing one stops the test
  // from compiling.
  const auto& [main, overlay] = context.windows;
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height), std::make_tuple(440, 700, 400, 560));
  EXPECT_TRUE(main.centred && main.visible && main.decorations);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.all_workspaces || main.skip_taskbar);
  EXPECT_EQ(overlay.label, "overlay");
  // Both windows load the same page; the query is what tells them apart.
  EXPECT_EQ(overlay.page, "index.html?window=overlay");
  EXPECT_EQ(std::tie(overlay.width, overlay.height, overlay.min_width, overlay.min_height),
            std::make_tuple(380, 330, 320, 240));
  // The overlay starts hidden, so the first show command finds it hidden and places it.
  EXPECT_FALSE(overlay.centred || overlay.visible || overlay.decorations);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.all_workspaces && overlay.skip_taskbar);
}

// The icon's files are compiled in: each must be a PNG of the size it is listed under.
TEST(Context, IconsArePngsOfTheirSizes) {
  const auto icons = build_context({}).icons;
  std::vector<int> sizes;
  for (const auto& icon : icons) {
    sizes.push_back(icon.size);
    // The height field read below ends at byte 23, so this keeps the reads inside the data.
    ASSERT_GT(icon.png.size(), 24u);
    EXPECT_EQ(icon.png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // PNG stores integers with the high byte first. After the 8-byte signature come a 4-byte
    // length and a 4-byte chunk type, which puts the width at offset 16 and the height at 20.
    const auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      // The cast matters where char is signed: the size 128 is stored as 00 00 00 80, and a
      // sign-extended 0x80 would set the upper bits of the result.
      for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(icon.png[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), static_cast<std::uint32_t>(icon.size)) << "width";
    EXPECT_EQ(be32(20), static_cast<std::uint32_t>(icon.size)) << "height";
  }
  EXPECT_EQ(sizes, (std::vector<int>{32, 128, 256}));
}

// The list works by allowing: an operation or window label that is not on it is refused, and a
// listed pair is refused too when the page is not an embedded one.
TEST(Context, PermissionList) {
  const auto permissions = build_context({}).permissions;
  struct Case {
    std::string label;
    std::string operation;
    bool embedded;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "event.listen", true, true},         {"overlay", "event.emit", true, true},
      {"overlay", "window.start_dragging", true, true}, {"main", "opener.open_url", true, true},
      {"main", "window.set_size", true, true},      {"main", "event.listen", false, false},
      {"other", "event.listen", true, false},       {"main", "window.set_title", true, false},
      {"main", "window.set_decorations", true, false}, {"main", "window.create", true, false},
      {"main", "global_shortcut.register", true, false}, {"main", "opener.open_path", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permissions.allows(c.label, c.operation, c.embedded), c.allowed) << c.label << " " << c.operation;
  }
  for (const auto* url : {"https://example.com/a", "http://127.0.0.1:8787/x", "mailto:a@b.c", "tel:+441", "HTTPS://X.org"}) {
    EXPECT_TRUE(permissions.allows_url(url)) << url;
  }
  // The word "https" without a colon is no URL and is refused, as is the application's own scheme.
  for (const auto* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https", "", "quornvale://connect"}) {
    EXPECT_FALSE(permissions.allows_url(url)) << url;
  }
}

TEST(Assets, DecompressAndContentTypes) {
  const std::string page = "<!doctype html><title>Quornvale</title>" + std::string(1000, 'x');
  // Sized for the worst case, so compression cannot fail for lack of room.
  std::string packed(BrotliEncoderMaxCompressedSize(page.size()), '\0');
  // Passed in as the capacity of the buffer and overwritten with the number of bytes used.
  std::size_t packed_size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, page.size(), reinterpret_cast<const uint8_t*>(page.data()),
                                    &packed_size, reinterpret_cast<uint8_t*>(packed.data())));
  // Must happen before the table is built; otherwise the entry would carry the unused tail of the
  // buffer as part of its data.
  packed.resize(packed_size);
  // The last field is the size after decompression. The second entry is not a Brotli stream, so
  // looking it up would work but unpacking it must fail.
  const EmbeddedAsset table[] = {{"/index.html", packed, page.size()}, {"/broken.js", "nonsense", 10}};
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/missing.html"), nullptr);
  EXPECT_EQ(decompress(table[0]).value(), page);
  EXPECT_EQ(decompress(table[1]).error().message(), "embedded file /broken.js is damaged");
  EXPECT_EQ(content_type("/index.html"), "text/html");
  EXPECT_EQ(content_type("/assets/index-1.js"), "text/javascript");
  EXPECT_EQ(content_type("/assets/index-1.css"), "text/css");
  // An extension without a known type falls back to the generic binary type.
  EXPECT_EQ(content_type("/x.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace quornvale_desktop_lib
