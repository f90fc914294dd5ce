// Registering the program as the handler of its links, against the desktop's own xdg-mime in a
// home folder of the test's own.
#include "context.hpp"
#include "env_support.hpp"
#include "helper_program.hpp"
#include "link_scheme.hpp"

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string exec_line(const std::string& entry) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exec=")) return line.substr(5);
  }
  return "";
}

TEST(LinkScheme, TheEntryStartsTheProgramWhateverItsPath) {
  const auto context = build_context({});
  struct Case {
    std::string program;
    std::string exec;  // as written in the entry; empty: not looked at
  };
  const Case cases[] = {
      // Bare: the generic xdg-open takes the first word as it stands, quotes and all.
      {"/opt/quornvale/bin/quornvale-desktop", "/opt/quornvale/bin/quornvale-desktop %u"},
      {"/home/a b/quornvale-desktop", R"("/home/a b/quornvale-desktop" %u)"},
      {"/tmp/100%/quornvale-desktop", "/tmp/100%%/quornvale-desktop %u"},
      {R"(/x/"q"/$HOME/`id`/back\slash/p)", ""},
      {"/x/it's ~#(1);|&<>*?/p", ""},
  };
  for (const auto& c : cases) {
    const auto entry = link_scheme::desktop_entry(context, c.program, "/icons/quornvale.png");
    ASSERT_TRUE(entry) << c.program;
    const auto exec = exec_line(*entry);
    if (!c.exec.empty()) {
      EXPECT_EQ(exec, c.exec);
    }
    EXPECT_EQ(link_scheme::exec_program(exec), c.program) << exec;
  }
  EXPECT_FALSE(link_scheme::desktop_entry(context, "/tmp/a\nExec=/bin/evil", "/i.png"));

  const std::pair<std::string, std::optional<std::string>> read[] = {
      {"quornvale-desktop --flag %u", "quornvale-desktop"},
      {R"(  "/a b/p" %u)", "/a b/p"},
      {R"(\s/lead %u)", "/lead"},  // a key file's escaped leading space
      {R"("/unterminated %u)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [exec, program] : read) EXPECT_EQ(link_scheme::exec_program(exec), program) << exec;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generic desktop of xdg-mime, with nothing installed system-wide.
    env_.set("HOME", home_.path().string())
        .set("XDG_DATA_HOME", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("XDG_DATA_DIRS", (home_.path() / "system").string())
        .set("XDG_CURRENT_DESKTOP", std::nullopt)
        .set("KDE_FULL_SESSION", std::nullopt)
        .set("DESKTOP_SESSION", std::nullopt);
  }

  fs::path applications() const { return home_.path() / ".local/share/applications"; }

  // A stand-in for the program at `path` that records the arguments it is started with.
  fs::path recording_program(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record().string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  fs::path record() const { return home_.path() / "started-with"; }

  // Waits until the recording program has been started with `args` (one line each) in all.
  bool started_with(const std::string& lines) const {
    for (int i = 0; i < 200 && read_all(record()) != lines; ++i) std::this_thread::sleep_for(50ms);
    return read_all(record()) == lines;
  }

  // The desktop's answer to "what opens quornvale links?".
  static std::string handler() {
    auto ran = run_helper({"xdg-mime", "query", "default", "x-scheme-handler/quornvale"}, 10s, HelperOutput::capture);
    if (!ran || !*ran) return "<xdg-mime failed>";
    auto out = (*ran)->output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void register_entry(const std::string& name, const std::string& exec, bool write_file = true) {
    fs::create_directories(applications());
    if (write_file) {
      std::ofstream(applications() / name) << "[Desktop Entry]\nType=Application\nName=X\nExec=" << exec
                                           << " %u\nMimeType=x-scheme-handler/quornvale;\n";
    }
    auto made = run_helper({"xdg-mime", "default", name, "x-scheme-handler/quornvale"}, 10s, HelperOutput::inherit);
    ASSERT_TRUE(made && *made && (*made)->status == 0);
  }

  const AppContext context_ = build_context({});
  const fs::path program_ = fs::read_symlink("/proc/self/exe");
  TempDir home_;
  ScopedEnv env_;
};

TEST_F(Registration, AFreshHomeGetsTheEntryTheIconAndTheDefault) {
  ASSERT_EQ(handler(), "");
  const auto registered = link_scheme::ensure_registered(context_, program_);
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_TRUE(*registered);
  EXPECT_EQ(handler(), "quornvale.desktop");
  const auto entry = read_all(applications() / "quornvale.desktop");
  EXPECT_EQ(link_scheme::exec_program(exec_line(entry)), program_.string()) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quornvale;\n"), std::string::npos) << entry;
  const auto icon = home_.path() / ".local/share/icons/hicolor/256x256/apps/quornvale.png";
  EXPECT_NE(entry.find("Icon=" + icon.string() + "\n"), std::string::npos) << entry;
  EXPECT_EQ(read_all(icon), context_.icons.back().png);

  // Registered now: the next start leaves it be.
  EXPECT_FALSE(link_scheme::ensure_registered(context_, program_).value());
}

TEST_F(Registration, AStaleHandlerIsReplacedAndALiveOneKept) {
  struct Case {
    std::string name;
    std::string entry;
    std::string exec;
    bool write_file;
    bool replaced;
  };
  const Case cases[] = {
      {"an earlier build that is gone", "quornvale.desktop", (home_.path() / "gone/quornvale-desktop").string(), true,
       true},
      {"an entry that is gone", "other.desktop", "sh", false, true},
      {"a program not on the search path", "other.desktop", "no-such-quornvale", true, true},
      {"another program that exists", "other.desktop", "sh", true, false},
      // Quoted, which the generic xdg-open cannot start, and without the icon.
      {"this program as an older release named it", "quornvale.desktop", "\"" + program_.string() + "\"", true, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(home_.path() / ".local");
    fs::remove_all(home_.path() / ".config");
    register_entry(c.entry, c.exec, c.write_file);
    const auto registered = link_scheme::ensure_registered(context_, program_);
    ASSERT_TRUE(registered) << c.name << ": " << registered.error().message();
    EXPECT_EQ(*registered, c.replaced) << c.name;
    EXPECT_EQ(handler(), c.replaced ? "quornvale.desktop" : c.entry) << c.name;
  }
}

// The program at paths of every shape, registered and then started with a link as desktops start
// it: through GIO (GTK desktops), and through the generic xdg-open (desktops it does not know),
// which splits the Exec value at white space and undoes neither quotes nor "%%".
TEST_F(Registration, LaunchersStartTheProgramWhateverItsPath) {
  // The generic xdg-open opens links only "with a display", which it judges by this variable.
  if (!std::getenv("DISPLAY")) env_.set("DISPLAY", ":99");
  const char* folders[] = {"opt/quornvale", "Program Files/Quornvale", "100%/quornvale", "it's \"$HOME\"/[*]"};
  for (const std::string folder : folders) {
    SCOPED_TRACE(folder);
    fs::remove_all(home_.path() / ".local");
    fs::remove_all(home_.path() / ".config");
    fs::remove(record());
    const auto program = recording_program(home_.path() / "install" / folder / "quornvale-desktop");
    const auto registered = link_scheme::ensure_registered(context_, program);
    ASSERT_TRUE(registered) << registered.error().message();
    EXPECT_TRUE(*registered);
    ASSERT_EQ(handler(), "quornvale.desktop");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((applications() / "quornvale.desktop").c_str());
    ASSERT_TRUE(info) << read_all(applications() / "quornvale.desktop");
    GList uris{const_cast<char*>("quornvale://connect?code=A"), nullptr, nullptr};
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(info);
    EXPECT_TRUE(started_with("quornvale://connect?code=A\n")) << read_all(record());

    auto opened = run_helper({"xdg-open", "quornvale://selftest?seconds=5"}, 10s, HelperOutput::capture);
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ((*opened)->status, 0) << (*opened)->output;
    EXPECT_TRUE(started_with("quornvale://connect?code=A\nquornvale://selftest?seconds=5\n")) << read_all(record());
  }
}

// Where no path of the program can be written in a form that GLib loads (a '%' in the data folder
// as well), nothing is registered.
TEST_F(Registration, AnEntryThatGLibCannotLoadIsNotRegistered) {
  env_.set("XDG_DATA_HOME", (home_.path() / "100%data").string());
  const auto program = recording_program(home_.path() / "100%/quornvale-desktop");
  const auto registered = link_scheme::ensure_registered(context_, program);
  EXPECT_FALSE(registered && *registered);
  EXPECT_EQ(handler(), "");
}

}  // namespace
}  // namespace quornvale_desktop_lib
