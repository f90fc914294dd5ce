// Signing in on a desktop whose keyring starts on demand and has no keyring yet, as on a fresh
// account whose log-in does not set one up: storing the sign-in makes the keyring ask for a new
// keyring's password. The real program, on the private test desktop, against the local substitute
// services (whose web service takes the page's built-in port).
#include "child_process.hpp"
#include "env_support.hpp"
#include "program_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using quornvale_core::testing::shell;
using quornvale_tap::testing::ChildProcess;
using testing::eventually;
using testing::kProgram;
using testing::read_text;
namespace fs = std::filesystem;

const fs::path kSource = QUORNVALE_SOURCE_DIR;
const fs::path kBuild = fs::path(kProgram).parent_path().parent_path();

// The desktop's D-Bus services that start on demand: gnome-keyring's Secret Service and its
// password prompts.
const std::pair<const char*, const char*> kOnDemand[] = {
    {"org.freedesktop.secrets", "/usr/bin/gnome-keyring-daemon --start --foreground --components=secrets"},
    {"org.gnome.keyring.SystemPrompter", "/usr/libexec/gcr-prompter"},
    {"org.gnome.keyring.PrivatePrompter", "/usr/libexec/gcr-prompter"},
};

class KeyringPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under scripts/with-desktop.sh";
    env_.set("HOME", home_.path().string())
        .set("XDG_DATA_HOME", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt)
        .set("QUORNVALE_SERVICES_DIR", (home_.path() / "services").string())
        .set("QUORNVALE_BUILD_DIR", kBuild.string());
    bus_.emplace(bus_config());
    ASSERT_FALSE(bus_->address().empty());
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    // Account checks are logged at debug level, with the account's address.
    ASSERT_TRUE(shell("QUORNVALE_LOG=info,quornvale_devservice::web=debug " +
                      (kSource / "scripts/local-services.sh").string() + " start --stt-engine script --script " +
                      (kSource / "desktop/devservice/demo-call.txt").string() + " --port 8787 --stt-port 0 --data-dir " +
                      (home_.path() / "store").string() + " 2>&1"));
  }

  void TearDown() override {
    if (program_) {
      ::kill(program_->pid(), SIGTERM);
      EXPECT_TRUE(program_->wait(10s)) << "the program did not end on SIGTERM";
      if (HasFailure()) {
        for (const auto& line : program_->all_lines(1s)) std::cerr << "program: " << line << "\n";
        std::cerr << "page log:\n" << app_log();
      }
    }
    // What the bus started ends with it.
    for (const auto& [name, _] : kOnDemand) {
      const auto pid = shell("dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus "
                             "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:" +
                             std::string(name) + " 2>/dev/null");
      std::smatch m;
      if (pid && std::regex_search(*pid, m, std::regex(R"(uint32 ([1-9]\d*))"))) ::kill(std::stoi(m[1]), SIGTERM);
    }
    shell((kSource / "scripts/local-services.sh").string() + " stop");
  }

  // A session bus configuration that starts the services of `kOnDemand`, as a desktop's does.
  std::string bus_config() const {
    const auto services = home_.path() / "bus-services";
    fs::create_directories(services);
    for (const auto& [name, exec] : kOnDemand) {
      std::ofstream(services / (std::string(name) + ".service")) << "[D-BUS Service]\nName=" << name << "\nExec=" << exec << "\n";
    }
    const auto config = home_.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                             "<servicedir>" << services.string() << "</servicedir>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return config.string();
  }

  void start() {
    program_.emplace(std::vector<std::string>{kProgram});
    ASSERT_TRUE(eventually([&] { return count_in(app_log(), "main window: rendered") > 0; }, 30s)) << app_log();
  }

  void restart() {
    ::kill(program_->pid(), SIGTERM);
    ASSERT_TRUE(program_->wait(10s)) << "the program did not end on SIGTERM";
    fs::remove(home_.path() / "Library/Logs/Quornvale/app.log");
    start();
  }

  static std::size_t count_in(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::string app_log() const { return read_text(home_.path() / "Library/Logs/Quornvale/app.log"); }
  std::size_t account_checks() const {
    return count_in(read_text(home_.path() / "services/service.log"), "GET /api/quorn/me by rep@example.com");
  }

  // Starts the program and signs in through a link; the keyring's prompt, once it shows.
  std::optional<std::string> sign_in() {
    start();
    if (HasFatalFailure()) return std::nullopt;
    const auto link = shell((kSource / "scripts/local-services.sh").string() + " link rep@example.com");
    EXPECT_TRUE(link && link->starts_with("quornvale://connect?code=")) << link.value_or("");
    if (!link) return std::nullopt;
    ChildProcess signing_in({kProgram, link->substr(0, link->find('\n'))});
    EXPECT_TRUE(signing_in.wait(15s));
    return prompt_window();
  }

  // The keyring's password prompt on the screen, once it shows.
  static std::optional<std::string> prompt_window() {
    std::optional<std::string> id;
    eventually([&] {
      const auto found = shell("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null");
      if (found && !found->empty()) id = found->substr(0, found->find('\n'));
      return id.has_value();
    }, 30s);
    return id;
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
  std::optional<testing::PrivateBus> bus_;
  std::optional<ChildProcess> program_;
};

TEST_F(KeyringPrompt, TheProgramStaysLiveAndTheDismissedPromptLeavesTheSignInInAFile) {
  const auto prompt = sign_in();
  ASSERT_TRUE(prompt) << "the keyring did not ask for a password";
  const auto screens = kBuild / "artifacts" / "screens";
  fs::create_directories(screens);
  shell("import -window root " + (screens / "keyring-prompt.png").string());

  // While the keyring asks, a later launch still reaches the running program at once.
  ChildProcess again({kProgram});
  const auto handed_over = again.wait(2s);
  ASSERT_TRUE(handed_over) << "a later launch was not served while the keyring asked";
  EXPECT_TRUE(WIFEXITED(*handed_over) && WEXITSTATUS(*handed_over) == 0) << *handed_over;
  EXPECT_EQ(account_checks(), 0u) << "signed in before the sign-in was kept";

  // The user dismisses the prompt: the sign-in goes to the owner-only file, and the main window
  // goes on signed in.
  ASSERT_TRUE(shell("xdotool windowactivate --sync " + *prompt + " key Escape"));
  const auto stored = home_.path() / "Library/Application Support/Quornvale/session.secret";
  ASSERT_TRUE(eventually([&] { return fs::exists(stored); }, 20s)) << app_log();
  struct stat st{};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(eventually([&] { return account_checks() > 0; })) << read_text(home_.path() / "services/service.log");

  // The next start reads it without asking again, and its account check carries it.
  const auto checks = account_checks();
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_NE(app_log().find("main window: rendered (token present)"), std::string::npos) << app_log();
  EXPECT_TRUE(eventually([&] { return account_checks() > checks; })) << read_text(home_.path() / "services/service.log");
  EXPECT_FALSE(shell("xdotool search --onlyvisible --class gcr-prompter")) << "the keyring asked again";
}

// The program ends as asked while the keyring asks, and takes its question with it.
TEST_F(KeyringPrompt, TheProgramEndsWhileTheKeyringAsks) {
  ASSERT_TRUE(sign_in()) << "the keyring did not ask for a password";
  ::kill(program_->pid(), SIGTERM);
  const auto status = program_->wait(10s);
  ASSERT_TRUE(status) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  program_.reset();
  EXPECT_TRUE(eventually([] { return !shell("xdotool search --onlyvisible --class gcr-prompter"); }))
      << "the prompt outlived the program";
  EXPECT_FALSE(fs::exists(home_.path() / "Library/Application Support/Quornvale/session.secret"));
}

}  // namespace
}  // namespace quornvale_desktop_lib
