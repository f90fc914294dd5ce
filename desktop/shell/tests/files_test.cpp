/*
 * Checks where the shell keeps its private files and logs, how it reads a small request file, and
 * how it hands settings panes to the desktop's opener. Most tests build a throwaway folder, point
 * environment variables such as HOME at it through ScopedEnv, call one function of the library and
 * then look at the returned path, the error text or what landed on disk. The environment has to be
 * set before the call, because that is how the functions are steered into the throwaway folder.
 * One case gives a folder to another uid, so that test needs the right to change owners.
 */
#include "env_support.hpp"
#include "files.hpp"
#include "settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace quornvale_desktop_lib {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A file that is missing or cannot be opened reads as an empty string, which lets a caller poll
// for a file that another process has yet to write.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Files, HomeFolderRules) {
  TempDir tmp;
  struct Case {
    std::optional<std::string> home, profile;
    std::optional<std::string> expected;
  };
  // HOME wins when both are usable, so the first row gives "/h"; USERPROFILE counts only when HOME
  // is unset or not UTF-8.
  const Case cases[] = {
      {"/h", "/p", "/h"},
      {std::nullopt, "/p", "/p"},
      {"", "/p", ""},                       // set but empty still counts
      {std::string("/bad\xff"), "/p", "/p"},  // not UTF-8 counts as unset
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("HOME", c.home).set("USERPROFILE", c.profile);
    const auto home = home_dir();
    // The comparison keeps the optional, since an empty HOME must give a present but empty path
    // and not "no home".
    EXPECT_EQ(home ? std::optional<std::string>(home->string()) : std::nullopt, c.expected);
  }
}

TEST(Files, SecretsFolderIsPrivateAndNeedsAHome) {
  TempDir tmp;
  ScopedEnv env;
  env.set("HOME", tmp.path().string()).set("USERPROFILE", std::nullopt);
  auto dir = secrets_dir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, tmp.path() / "Library/Application Support/Quornvale");
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions alone: the
  // owner has everything, group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link in its place is used as it is: no mode changes through it.
  const auto elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  // Takes only the last folder away, and works only while it is empty; its parents stay for the
  // link to be made in.
  fs::remove(*dir);
  fs::create_directory_symlink(elsewhere, *dir);
  ASSERT_TRUE(secrets_dir());
  // A chmod on the link's path would follow it and turn 0755 into 0700 here.
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755));

  // USERPROFILE is already unset, so now neither variable names a home.
  env.set("HOME", std::nullopt);
  auto none = secrets_dir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no home directory");
}

// The usual folder, else one fallback folder that every launch of the user picks alike; each used
// only when it is a folder of this user, and kept to the user without following a link.
TEST(Files, InstanceFolderIsPrivateAndOurs) {
  TempDir tmp;
  ScopedEnv env;
  const auto home = tmp.path() / "home";
  const auto runtime = tmp.path() / "run";
  const auto temporary = tmp.path() / "tmp";
  const auto elsewhere = tmp.path() / "elsewhere";
  for (const auto& folder : {home, runtime, temporary, elsewhere}) fs::create_directory(folder);
  fs::permissions(elsewhere, fs::perms(0755));
  env.set("HOME", home.string()).set("TMPDIR", temporary.string());
  // The effective uid in the name keeps users who share one temporary folder apart; for uid 0 it
  // is "quornvale-0".
  const auto fallback = temporary / ("quornvale-" + std::to_string(::geteuid()));

  // Something that occupies a folder's place: make puts it at the given path, and said is the text
  // expected right after that path in the error.
  struct Trick {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* said;
  };
  const Trick tricks[] = {
      {"a link to a folder of this user", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); },
       "is a symlink"},
      {"a file", [](const fs::path& at) { std::ofstream(at) << "x"; }, "is not a folder"},
      {"another user's folder",
       [](const fs::path& at) {
         fs::create_directory(at);
         // Any uid but our own will do. A failed ASSERT in here ends only this lambda, not the
         // test around it.
         ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 1, ::getegid()), 0);
       },
       "belongs to another user"},
  };
  // With XDG_RUNTIME_DIR set the folder lies under it; without it, under HOME.
  const std::pair<std::optional<std::string>, fs::path> usual_folders[] = {
      {runtime.string(), runtime / "quornvale"},
      {std::nullopt, home / "Library/Application Support/Quornvale"},
  };
  for (const auto& [runtime_dir, usual] : usual_folders) {
    SCOPED_TRACE(usual);
    env.set("XDG_RUNTIME_DIR", runtime_dir);
    fs::create_directories(usual);
    // Starts from 0777, so the 0700 expected below proves that a folder already there is
    // tightened, not just a new one made private.
    fs::permissions(usual, fs::perms::all);
    auto dir = instance_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, usual);
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);

    for (const auto& trick : tricks) {
      SCOPED_TRACE(trick.name);
      // Removes the one entry at that place, be it an empty folder, a file or the link itself, and
      // leaves the link's target alone.
      fs::remove(usual);
      trick.make(usual);
      dir = instance_dir();
      ASSERT_TRUE(dir) << dir.error().message();
      EXPECT_EQ(*dir, fallback);
      EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755)) << "changed through the link";
    }

    // The fallback is held to the same rules: where it cannot be used either, the launch gets both
    // reasons.
    for (const auto& trick : tricks) {
      // The last trick of the loop above still lies at the usual place, so that place stays
      // refused here and each launch has to turn to the fallback.
      SCOPED_TRACE(std::string("the fallback: ") + trick.name);
      fs::remove_all(fallback);
      trick.make(fallback);
      dir = instance_dir();
      ASSERT_FALSE(dir) << *dir;
      EXPECT_NE(dir.error().message().find(usual.string()), std::string::npos) << dir.error().message();
      EXPECT_NE(dir.error().message().find(fallback.string() + " " + trick.said), std::string::npos)
          << dir.error().message();
      EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755)) << "changed through the link";
    }
    // Clears both places, or the foreign folders left by the last trick would spoil the next round
    // and the checks after the loop.
    fs::remove_all(fallback);
    fs::remove_all(usual);
  }

  // No home, or one too deep for the socket's address: the fallback.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  // A Linux socket address holds 108 bytes of path. From "/home/" on, the second home alone needs
  // 6 + 80 for itself, 38 for "/Library/Application Support/Quornvale" and 14 for
  // "/instance.sock", 138 in all.
  const std::optional<std::string> unusable_homes[] = {std::nullopt, (home / std::string(80, 'h')).string()};
  for (const auto& unusable : unusable_homes) {
    env.set("HOME", unusable);
    const auto dir = instance_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, fallback);
  }
}

TEST(Files, AppLogAppendsCutLines) {
  TempDir tmp;
  ScopedEnv env;
  env.set("HOME", tmp.path().string());
  std::string long_line;
  for (int i = 0; i < 500; ++i) long_line += "é";  // 500 characters, 1,000 bytes
  // Cut to whole seconds like the stamps in the log, so a line written within the same second
  // still passes the lower bound.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ASSERT_TRUE(app_log("main window: started"));
  ASSERT_TRUE(app_log(long_line));
  ASSERT_TRUE(app_log(""));
  ASSERT_TRUE(app_log("two\nlines"));

  std::istringstream log(read_all(tmp.path() / "Library/Logs/Quornvale/app.log"));
  std::vector<std::pair<long long, std::string>> lines;
  std::string line;
  // Stops after four lines because the fifth, the second half of "two\nlines", has no stamp and
  // std::stoll would throw on it.
  for (int i = 0; i < 4 && std::getline(log, line); ++i) {
    // Only the first space separates stamp and text, so the spaces inside a message survive, and
    // an empty message still has to leave its separator behind.
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    lines.emplace_back(std::stoll(line.substr(0, space)), line.substr(space + 1));
  }
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& [seconds, text] : lines) {
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, before + 5);
  }
  EXPECT_EQ(lines[0].second, "main window: started");
  // The limit counts characters, not bytes: 400 of the 500 remain, which is 800 bytes. A cut at
  // 400 bytes would leave only 200.
  std::string cut;
  for (int i = 0; i < 400; ++i) cut += "é";
  EXPECT_EQ(lines[1].second, cut);
  EXPECT_EQ(lines[2].second, "");
  EXPECT_EQ(lines[3].second, "two");
  // The page's own line break is written as it came.
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_EQ(line, "lines");
  EXPECT_FALSE(std::getline(log, line));
}

TEST(Files, AppLogWithoutHomeWritesUnderTheCurrentFolder) {
  TempDir tmp;
  ScopedEnv env;
  env.set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);
  // The current folder belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  const auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  const auto written = app_log("overlay: call started");
  fs::current_path(cwd);
  ASSERT_TRUE(written);
  EXPECT_NE(read_all(tmp.path() / "Library/Logs/Quornvale/app.log").find(" overlay: call started\n"),
            std::string::npos);
}

TEST(Files, AppLogReportsAnUnwritableFolder) {
  TempDir tmp;
  ScopedEnv env;
  // A file in the folder's place makes creating the path fail even for root, whom permission bits
  // would not stop.
  std::ofstream(tmp.path() / "Library") << "a file where a folder should be";
  env.set("HOME", tmp.path().string());
  const auto written = app_log("x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find("os error"), std::string::npos) << written.error().message();
}

// Whatever lies at the request file's place, reading it returns at once.
TEST(Files, RequestFileIsASmallRegularFileReadWithoutBlocking) {
  TempDir tmp;
  const auto at = tmp.path() / "selftest.request";
  // The link's target holds an acceptable number, so its refusal can only come from its being a
  // link.
  const auto regular = tmp.path() / "regular";
  std::ofstream(regular) << "12";
  // An empty error means the read must succeed; text is then what it returns, with none for a
  // missing file, which is not an error.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::optional<std::string> text;  // none: nothing there
    std::string error;
  };
  // The limit is inclusive: 64 bytes pass and 65 do not. Text comes back untrimmed, as " 45\n"
  // shows. The pipe has no writer, so a plain blocking open for reading would hang the test.
  const Case cases[] = {
      {"missing", [] {}, std::nullopt, ""},
      {"a number", [&] { std::ofstream(at) << " 45\n"; }, " 45\n", ""},
      {"at the limit", [&] { std::ofstream(at) << std::string(64, ' '); }, std::string(64, ' '), ""},
      {"over the limit", [&] { std::ofstream(at) << std::string(65, ' '); }, std::nullopt, "larger than 64 bytes"},
      {"not UTF-8", [&] { std::ofstream(at) << "4\xff"; }, std::nullopt, std::string(kNotUtf8)},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, std::nullopt, "not a regular file"},
      {"a folder", [&] { fs::create_directory(at); }, std::nullopt, "not a regular file"},
      {"a link to a file", [&] { fs::create_symlink(regular, at); }, std::nullopt, "not a regular file"},
  };
  for (const auto& c : cases) {
    // Clears a file, pipe, folder or link alike, does nothing when the place is empty, and does
    // not follow the link to its target.
    fs::remove_all(at);
    c.make();
    const auto read = read_request_file(at, 64);
    if (!c.error.empty()) {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message();
      EXPECT_EQ(*read, c.text) << c.name;
    }
  }
}

TEST(Files, SidecarIsFoundBesideTheExecutable) {
  // The link names the running test program itself, whatever the current folder is. Whether the
  // sidecar lies beside it depends on the build, so both outcomes are checked.
  const auto exe = fs::read_symlink("/proc/self/exe");
  const auto beside = exe.parent_path() / "quornvale-tap";
  if (fs::exists(beside)) {
    EXPECT_EQ(sidecar_path(), beside);
  } else {
    EXPECT_EQ(sidecar_path(), std::nullopt);
  }
}

TEST(Settings, PanesGoToTheDesktopOpenerWithoutAShell) {
  TempDir tmp;
  const auto record = tmp.path() / "opened";
  const auto opener = tmp.path() / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnv env;
  // The throwaway folder comes first, so its xdg-open is found before the desktop's own.
  env.set("PATH", tmp.path().string() + ":" + std::getenv("PATH"));

  const std::pair<std::string, std::string> panes[] = {
      {"microphone", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
      {"audio_capture", "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture"},
  };
  std::string expected;
  for (const auto& [pane, url] : panes) {
    ASSERT_TRUE(open_system_settings(pane)) << pane;
    expected += "1|" + url + "\n";
    // Waits up to two seconds (200 times 10 ms) for the script's line. The record grows, so the
    // second round expects both lines.
    for (int i = 0; i < 200 && read_all(record) != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_all(record), expected);
  }
  // Names must match exactly: a capital letter is enough for a refusal.
  for (const auto* pane : {"Microphone", "camera", ""}) {
    const auto refused = open_system_settings(pane);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unknown settings pane");
  }
  // This folder was never created, so no opener can be found and even a known pane fails.
  env.set("PATH", (tmp.path() / "empty").string());
  EXPECT_FALSE(open_system_settings("microphone"));
}

TEST(Settings, AnOpenerThatFindsNothingIsAnError) {
  // The desktop's own opener, on a desktop that has nothing for the pane's address.
  ScopedEnv env;
  env.set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt).set("XDG_CURRENT_DESKTOP", std::nullopt);
  // With no display and no desktop named, xdg-open falls back on the BROWSER command, and "false"
  // exits with a failure each time.
  env.set("BROWSER", "false");
  const auto opened = open_system_settings("microphone");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "this desktop has nothing that opens the settings pane (xdg-open exit status: 3)");
}

TEST(Settings, AnOpenerStillRunningHasFoundSomething) {
  TempDir tmp;
  const auto opener = tmp.path() / "xdg-open";
  // exec turns the opener's own process into the sleep, so it is still running long after the call
  // should have returned. The rest of PATH is kept below so that sleep can be found.
  std::ofstream(opener) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnv env;
  env.set("PATH", tmp.path().string() + ":" + std::getenv("PATH"));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_system_settings("audio_capture"));
  // Waiting for the opener to exit would take 30 seconds, so a bound of 20 tells the two apart
  // with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
}

}  // namespace
}  // namespace quornvale_desktop_lib
