// The desktop program itself, as a user starts it, on the private test desktop: its windows as the
// X server sees them, second launches, the request file, the shortcuts, the hearing check and
// start-up on a damaged machine.
#include "audio_server_support.hpp"
#include "child_process.hpp"
#include "env_support.hpp"
#include "program_support.hpp"
#include "stranger_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using quornvale_core::testing::shell;
using quornvale_tap::testing::ChildProcess;
using testing::eventually;
using testing::kProgram;
using testing::program_windows;
using testing::read_text;
using testing::window_of_size;
using testing::XWindow;
using Json = nlohmann::json;
namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under scripts/with-desktop.sh";
    // The program registers its links with the desktop: in the test's home folder alone.
    env_.set("HOME", home_.path().string())
        .set("XDG_DATA_HOME", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("QUORNVALE_LOG", "debug");
  }

  void TearDown() override {
    if (!program_) return;
    stop(*program_);
    if (HasFailure()) {
      for (const auto& line : program_->all_lines(1s)) std::cerr << "program: " << line << "\n";
    }
  }

  fs::path log_dir() const { return home_.path() / "Library" / "Logs" / "Quornvale"; }
  fs::path secrets_dir() const { return home_.path() / "Library" / "Application Support" / "Quornvale"; }
  std::string app_log() const { return read_text(log_dir() / "app.log"); }
  bool page_logged(const std::string& text) const { return app_log().find(text) != std::string::npos; }

  // The hearing check's record once it holds `text`; empty if it does not in time.
  fs::path hear_record_with(const std::string& text, std::chrono::seconds timeout) const {
    fs::path record;
    eventually([&] {
      for (const auto& entry : fs::directory_iterator(log_dir())) {
        if (entry.path().filename().string().starts_with("hear-")) record = entry.path();
      }
      return !record.empty() && read_text(record).find(text) != std::string::npos;
    }, timeout);
    return record;
  }

  void start(std::vector<std::string> args = {}, const std::string& program = kProgram) {
    args.insert(args.begin(), program);
    program_.emplace(args);
    ASSERT_TRUE(eventually([&] { return page_logged("main window: rendered") && page_logged("overlay window: rendered"); }))
        << app_log();
  }

  // Ends the program as the desktop does at log-out, and expects a clean end.
  static void stop(ChildProcess& program) {
    ::kill(program.pid(), SIGTERM);
    const auto status = program.wait(10s);
    ASSERT_TRUE(status) << "the program did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }

  // A later launch: it hands its arguments over and ends.
  static void launch_again(const std::vector<std::string>& args, std::chrono::seconds timeout = 15s) {
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess second(argv);
    const auto status = second.wait(timeout);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
  std::optional<ChildProcess> program_;
};

TEST_F(Program, WindowsAsTheDesktopSeesThem) {
  start();
  std::optional<XWindow> main;
  ASSERT_TRUE(eventually([&] { return (main = window_of_size(440, 700)) && main->mapped; }));
  EXPECT_NEAR(main->x + main->width / 2, 640, 8) << "centred";
  const auto overlay = window_of_size(380, 330);
  ASSERT_TRUE(overlay) << "the hidden overlay exists before it was ever shown";
  EXPECT_FALSE(overlay->mapped);

  const auto main_hints = shell("xprop -id " + main->id + " WM_NORMAL_HINTS");
  ASSERT_TRUE(main_hints);
  EXPECT_NE(main_hints->find("minimum size: 400 by 560"), std::string::npos) << *main_hints;
  // Both windows carry the application's icon (X11 takes the sizes that fit one request).
  for (const std::string& id : {main->id, overlay->id}) {
    const auto icons = shell("xprop -id " + id + " _NET_WM_ICON");
    ASSERT_TRUE(icons);
    for (const auto* size : {"Icon (32 x 32)", "Icon (128 x 128)"}) {
      EXPECT_NE(icons->find(size), std::string::npos) << size;
    }
  }

  // Ctrl+Alt+C shows the overlay: without a frame, on every workspace, above the others and out of
  // the taskbar; again hides it.
  ASSERT_TRUE(shell("xdotool key ctrl+alt+c"));
  ASSERT_TRUE(eventually([&] { return window_of_size(380, 330)->mapped; }));
  const auto props = shell("xprop -id " + overlay->id + " WM_NORMAL_HINTS _MOTIF_WM_HINTS _NET_WM_STATE _NET_WM_DESKTOP");
  ASSERT_TRUE(props);
  EXPECT_NE(props->find("minimum size: 320 by 240"), std::string::npos) << *props;
  // Motif hints: flags 2 (decorations given), decorations 0.
  EXPECT_NE(props->find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << *props;
  for (const auto* flag : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}) {
    EXPECT_NE(props->find(flag), std::string::npos) << *props;
  }
  // Every workspace: the window manager may say so with the sticky state or the desktop "all".
  EXPECT_TRUE(props->find("_NET_WM_STATE_STICKY") != std::string::npos ||
              props->find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos)
      << *props;
  ASSERT_TRUE(shell("xdotool key ctrl+alt+c"));
  EXPECT_TRUE(eventually([&] { return !window_of_size(380, 330)->mapped; }));
}

TEST_F(Program, SecondLaunchesHandOverAndEnd) {
  start();
  launch_again({"--selftest", "7"});
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (7)"); })) << app_log();

  // A sign-in link brings the main window back.
  const auto main = window_of_size(440, 700);
  ASSERT_TRUE(main);
  ASSERT_TRUE(shell("xdotool windowminimize --sync " + main->id));
  ASSERT_FALSE(window_of_size(440, 700)->mapped);
  launch_again({"quornvale://connect?code=ABCDE-FGHIJ"});
  EXPECT_TRUE(program_->wait_for_line([](const std::string& l) { return l.find("event connect-url to main") != std::string::npos; }, 10s));
  EXPECT_TRUE(eventually([&] { return window_of_size(440, 700)->mapped; }));
  const auto active = shell("xdotool getactivewindow");
  ASSERT_TRUE(active);
  EXPECT_EQ(std::stoul(*active), std::stoul(main->id));
}

// Whether the running instance and a later launch find a session bus or not, the later launch
// meets the instance at its socket, in the runtime folder or, without one, in the support folder.
TEST_F(Program, WithOrWithoutASessionBusASecondLaunchHandsOverAndEnds) {
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string gone = "unix:path=" + (home_.path() / "gone-bus").string();
  const auto runtime = home_.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  struct Case {
    const char* name;
    bool first_on_the_bus;
    bool later_on_the_bus;
    bool runtime_folder;
  };
  const Case cases[] = {
      {"no bus, a runtime folder", false, false, true},
      {"no bus, no runtime folder", false, false, false},
      {"the running instance on a bus", true, false, true},
      {"the later launch on a bus", false, true, true},
      {"the later launch on a bus, no runtime folder", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("XDG_RUNTIME_DIR", c.runtime_folder ? std::optional(runtime.string()) : std::nullopt);
    env_.set("DBUS_SESSION_BUS_ADDRESS", c.first_on_the_bus ? bus : gone);
    start();
    EXPECT_TRUE(fs::exists((c.runtime_folder ? runtime / "quornvale" : secrets_dir()) / "instance.sock"));
    const auto before = app_log();
    env_.set("DBUS_SESSION_BUS_ADDRESS", c.later_on_the_bus ? bus : gone);
    launch_again({"--selftest", "7"}, 15s);
    EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (7)"); })) << app_log();
    // Only the running instance's pages logged anything.
    EXPECT_EQ(app_log().find("window: script running", before.size()), std::string::npos) << app_log();
    stop(*program_);
    program_.reset();
    fs::remove(log_dir() / "app.log");
  }
}

// A running instance that does not answer (stopped here; busy in a keyring prompt on a desktop):
// a later launch says so and ends without starting a second one, and its arguments are not acted
// on once the instance runs again.
TEST_F(Program, AStoppedInstanceIsNotJoinedByASecondOne) {
  start();
  ASSERT_EQ(::kill(program_->pid(), SIGSTOP), 0);
  {
    ChildProcess second({kProgram, "--selftest", "7"});
    const auto status = second.wait(30s);
    ::kill(program_->pid(), SIGCONT);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
    EXPECT_TRUE(second.wait_for_line(
        [](const std::string& l) {
          return l.find("running already and did not take this launch: the running instance did not answer") !=
                 std::string::npos;
        },
        5s));
  }
  launch_again({"--selftest", "8"});
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (8)"); })) << app_log();
  EXPECT_EQ(app_log().find("selftest event (7)"), std::string::npos) << app_log();
  EXPECT_EQ(std::ranges::count(program_windows(), 440, &XWindow::width), 1) << "one main window";
}

// Out of descriptors (the test lowers the program's limit to what it holds), the program rests
// between tries to accept the launches that wait, instead of spinning on them and flooding its
// log, and takes launches again once it has descriptors.
TEST_F(Program, OutOfDescriptorsItRestsInsteadOfSpinning) {
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  start();
  const auto pid = std::to_string(program_->pid());
  const auto held = std::distance(fs::directory_iterator("/proc/" + pid + "/fd"), fs::directory_iterator());
  const auto limit = shell("prlimit --pid " + pid + " --nofile --noheadings --raw --output SOFT");
  ASSERT_TRUE(limit);
  ASSERT_TRUE(shell("prlimit --pid " + pid + " --nofile=" + std::to_string(held + 2) + ":"));
  const auto address = testing::unix_address(secrets_dir() / "instance.sock");
  std::vector<int> waiting;
  for (int i = 0; i < 40; ++i) {
    waiting.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(waiting.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  std::this_thread::sleep_for(3s);
  // Lines carry their time: the same text at another moment is another line.
  std::set<std::string> failed_accepts;
  program_->wait_for_line(
      [&](const std::string& l) {
        if (l.find("accepting") != std::string::npos) failed_accepts.insert(l);
        return false;
      },
      0ms);
  EXPECT_EQ(failed_accepts.size(), 1u);

  ASSERT_TRUE(shell("prlimit --pid " + pid + " --nofile=" + std::to_string(std::stoul(*limit)) + ":"));
  for (const int fd : waiting) ::close(fd);
  launch_again({"--selftest", "7"});
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (7)"); })) << app_log();
}

// Another user's lock and socket in a support folder that anyone may write to: the program
// replaces them and keeps the folder to the user; the sign-in link never reaches the other user.
TEST_F(Program, AnotherUsersFilesInTheSupportFolderGetNothing) {
  env_.set("XDG_RUNTIME_DIR", std::nullopt).set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "gone-bus").string());
  fs::create_directories(secrets_dir());
  for (auto folder = secrets_dir(); folder != home_.path().parent_path(); folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::all, fs::perm_options::add);
  }
  auto stranger = testing::stranger_instance(secrets_dir(), true);
  ASSERT_EQ(stranger.report(5s), "L");

  start({"quornvale://connect?code=ABCDE-FGHIJ"});
  EXPECT_EQ(fs::status(secrets_dir()).permissions(), fs::perms::owner_all);
  for (const char* name : {"instance.lock", "instance.sock"}) {
    struct stat st{};
    ASSERT_EQ(::lstat((secrets_dir() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    EXPECT_TRUE(program_->wait_for_line(
        [&](const std::string& l) { return l.find(name) != std::string::npos && l.find("replaced") != std::string::npos; }, 5s))
        << name;
  }
  launch_again({"quornvale://connect?code=KLMNO-PQRST"});
  EXPECT_TRUE(program_->wait_for_line([](const std::string& l) { return l.find("event connect-url to main") != std::string::npos; }, 10s));
  EXPECT_EQ(stranger.report(500ms), "") << "the other user got a sign-in link";
}

// Without a runtime folder or a session bus, a support folder that is a link is no place for the
// lock: every launch meets in the one fallback folder instead, so a later launch still hands over,
// and nothing changes through the link. Where the fallback cannot be used either, a launch says
// why and ends with status 1 rather than run beside another.
TEST_F(Program, NoFolderTrickGivesASecondInstance) {
  const auto temporary = home_.path() / "tmp";
  const auto elsewhere = home_.path() / "elsewhere";
  fs::create_directories(temporary);
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directories(secrets_dir().parent_path());
  fs::create_directory_symlink(elsewhere, secrets_dir());
  env_.set("XDG_RUNTIME_DIR", std::nullopt)
      .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.path() / "gone-bus").string())
      .set("TMPDIR", temporary.string());
  const auto fallback = temporary / ("quornvale-" + std::to_string(::geteuid()));

  start();
  EXPECT_TRUE(fs::exists(fallback / "instance.sock"));
  launch_again({"--selftest", "7"});
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (7)"); })) << app_log();
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0755)) << "changed through the link";
  stop(*program_);
  program_.reset();

  fs::remove_all(fallback);
  fs::create_directory(fallback);
  ASSERT_EQ(::chown(fallback.c_str(), testing::kStranger, testing::kStranger), 0);
  ChildProcess refused({kProgram});
  const auto status = refused.wait(15s);
  ASSERT_TRUE(status) << "it runs without the lock";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_TRUE(refused.wait_for_line(
      [&](const std::string& l) {
        return l.find("cannot make sure that it runs only once") != std::string::npos &&
               l.find(fallback.string() + " belongs to another user") != std::string::npos;
      },
      1s));
}

// On this desktop every link to a running instance comes as a later launch with the link.
TEST_F(Program, LinksHandedToARunningInstanceStartTheirChecks) {
  start();
  launch_again({"quornvale://selftest?seconds=9"});
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (9)"); })) << app_log();
  launch_again({"quornvale://hear?seconds=1"});
  EXPECT_FALSE(hear_record_with(R"("event":"done")", 30s).empty());
}

TEST_F(Program, AFirstLaunchHandlesEachValidLinkOfItsBatch) {
  start({"quornvale://connect?code=a b", "quornvale://selftest?seconds=6", "quornvale://hear?seconds=1"});
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (6)"); })) << app_log();
  EXPECT_FALSE(hear_record_with(R"("event":"done")", 30s).empty());
}

// A fresh home gets the link scheme from the program itself, and a link opened on the desktop
// then reaches the running program.
TEST_F(Program, RegistersItsLinksWithTheDesktop) {
  start();
  std::optional<std::string> handler;
  EXPECT_TRUE(eventually([&] {
    handler = shell("xdg-mime query default x-scheme-handler/quornvale");
    return handler && *handler == "quornvale.desktop\n";
  })) << handler.value_or("<xdg-mime failed>");
  const auto entry = read_text(home_.path() / ".local/share/applications/quornvale.desktop");
  EXPECT_NE(entry.find("Exec=" + kProgram + " %u\n"), std::string::npos) << entry;
  ASSERT_TRUE(shell("xdg-open 'quornvale://selftest?seconds=5'"));
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (5)"); })) << app_log();
}

TEST_F(Program, RequestFileAsksForASelftest) {
  start();
  std::ofstream(secrets_dir() / "selftest.request") << " 45\n";
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (45)"); })) << app_log();
  EXPECT_FALSE(fs::exists(secrets_dir() / "selftest.request"));
}

// A pipe at the request file's place must not take a worker: the poller goes on, and the program
// still ends at once.
TEST_F(Program, APipeAtTheRequestFileStopsNothing) {
  start();
  const auto request = secrets_dir() / "selftest.request";
  ASSERT_EQ(::mkfifo(request.c_str(), 0600), 0);
  EXPECT_TRUE(program_->wait_for_line(
      [](const std::string& l) { return l.find("selftest.request left alone: not a regular file") != std::string::npos; },
      10s));
  fs::remove(request);
  std::ofstream(request) << "45";
  EXPECT_TRUE(eventually([&] { return page_logged("main window: selftest event (45)"); })) << app_log();

  ASSERT_EQ(::mkfifo(request.c_str(), 0600), 0);
  std::this_thread::sleep_for(3s);  // past the next check
  ::kill(program_->pid(), SIGTERM);
  EXPECT_TRUE(program_->wait(2s)) << "the program did not end within 2 s of SIGTERM";
}

TEST_F(Program, HearingCheckFromTheCommandLine) {
  const char* fifo = std::getenv("QUORNVALE_VIRTUAL_MIC_FIFO");
  ASSERT_TRUE(fifo);
  quornvale_core::testing::ToneWriter mic(fifo, 440);
  quornvale_core::testing::SinkTone call_audio(660);
  ASSERT_TRUE(call_audio.wait_until_playing());
  start({"--hear", "1"});
  const auto record = hear_record_with(R"("event":"done")", 30s);
  ASSERT_FALSE(record.empty());
  std::ifstream in(record);
  int levels = 0;
  Json done;
  for (std::string line; std::getline(in, line);) {
    const auto r = Json::parse(line);
    levels += r["event"] == "levels";
    if (r["event"] == "done") done = r;
  }
  EXPECT_EQ(levels, 2);
  EXPECT_GT(done["mic_peak"].get<double>(), 0.0);
  EXPECT_GT(done["remote_peak"].get<double>(), 0.0);
}

TEST_F(Program, RunsOnADamagedMachine) {
  // No tap program beside the executable: the hearing check records the start's failure.
  const auto alone = home_.path() / "bin";
  fs::create_directories(alone);
  std::error_code linked;
  fs::create_hard_link(kProgram, alone / "quornvale-desktop", linked);
  if (linked) fs::copy_file(kProgram, alone / "quornvale-desktop");
  start({"--hear", "1", "\xff\xfe", "--selftest"}, (alone / "quornvale-desktop").string());
  const auto record = hear_record_with(R"("event":"error")", 10s);
  ASSERT_FALSE(record.empty());
  EXPECT_NE(read_text(record).find(R"({"event":"error","message":"The audio helper is missing from this build.")"),
            std::string::npos)
      << read_text(record);
  stop(*program_);
  program_.reset();

  // An unwritable log folder loses the page's log lines, nothing else.
  fs::remove_all(log_dir());
  std::ofstream(log_dir()) << "in the way";
  ChildProcess program({kProgram});
  EXPECT_TRUE(eventually([] { return window_of_size(440, 700).has_value(); }));
  EXPECT_FALSE(program.wait(3s)) << "still running";
  stop(program);
}

// The program started by `wrapper` (a script that runs its arguments in a D-Bus session of its
// own) after the shell commands of `prepare`. The test ends the program itself, so that the
// wrapper ends its bus and daemons as it does after any command.
class InOwnSession {
 public:
  InOwnSession(const std::string& wrapper, const std::string& prepare)
      : session_({QUORNVALE_SOURCE_DIR "/scripts/" + wrapper, "/bin/sh", "-c",
                  prepare + "echo \"home=$HOME pid=$$\" >&2 && exec " + kProgram}) {
    const std::regex announced(R"(home=(\S+) pid=(\d+))");
    const auto line =
        session_.wait_for_line([&](const std::string& l) { return std::regex_search(l, announced); }, 20s);
    std::smatch m;
    if (!line || !std::regex_search(*line, m, announced)) return;
    log_ = fs::path(m[1].str()) / "Library/Logs/Quornvale/app.log";
    program_ = std::stoi(m[2]);
  }

  ~InOwnSession() {
    if (program_ > 0) ::kill(program_, SIGTERM);
    EXPECT_TRUE(session_.wait(10s)) << "the session did not end with the program";
  }

  bool started() const { return program_ > 0; }
  bool eventually_logged(const std::string& text) const {
    return eventually([&] { return read_text(log_).find(text) != std::string::npos; }, 20s);
  }
  std::string page_log() const { return read_text(log_); }

 private:
  ChildProcess session_;
  fs::path log_;
  pid_t program_ = 0;
};

TEST_F(Program, WithoutASecretServiceThePageStillRenders) {
  const InOwnSession program("with-private-bus.sh", "");
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(program.eventually_logged("main window: rendered (token missing)")) << program.page_log();
}

TEST_F(Program, WithALockedKeyringThePageRendersWithoutAToken) {
  // A keyring of its own, holding the token and then locked, with nothing to ask for its password.
  // dbus-send waits for the reply: a caller that leaves at once can leave the keyring unlocked.
  const InOwnSession program(
      "with-secret-service.sh",
      "printf token | secret-tool store --label=session service com.bellwarden.quornvale account session && "
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null && ");
  ASSERT_TRUE(program.started()) << "the keyring could not be prepared";
  EXPECT_TRUE(program.eventually_logged("main window: rendered (token missing)")) << program.page_log();
}

}  // namespace
}  // namespace quornvale_desktop_lib
