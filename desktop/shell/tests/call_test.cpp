// A whole call in the real program, end to end, on the private test desktop: the local substitute
// services (the speech-to-text one reading its lines from a script), sign-in by a second launch with
// a link, self-test calls started by the request file, the prospect's lines played on the speakers
// and the rep's into the microphone, the overlay's suggestions, the end of the call with its summary
// page, a speech-to-text service that goes away in the middle of a call and comes back, and the
// end of a call whose last words come after the client's Finalize, also while the next call starts,
// and a call that runs when the program is told to end or another call is asked for.
#include "audio_server_support.hpp"
#include "child_process.hpp"
#include "env_support.hpp"
#include "program_support.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>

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

// The call's two sides as streams that run for the whole test, as a meeting application's and a
// microphone's do: a line is a tone burst, then a pause long enough to end the stretch of speech.
class Voices {
 public:
  explicit Voices(const std::string& fifo) : prospect_(440), rep_(fifo, 660) {
    prospect_.set_audible(false);
    rep_.set_audible(false);
    prospect_.wait_until_playing();
  }

  void prospect_says() { say(prospect_); }
  void rep_says() { say(rep_); }
  // The prospect speaks on until the voices go.
  void prospect_speaks() { prospect_.set_audible(true); }

 private:
  template <class Tone>
  static void say(Tone& tone) {
    tone.set_audible(true);
    std::this_thread::sleep_for(1500ms);
    tone.set_audible(false);
    std::this_thread::sleep_for(2500ms);
  }

  quornvale_core::testing::SinkTone prospect_;
  quornvale_core::testing::ToneWriter rep_;
};

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

class WholeCall : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* fifo = std::getenv("QUORNVALE_VIRTUAL_MIC_FIFO");
    ASSERT_TRUE(fifo && std::getenv("DISPLAY")) << "run under scripts/with-desktop.sh with the audio server";
    fifo_ = fifo;
    env_.set("HOME", home_.path().string())
        .set("QUORNVALE_SERVICES_DIR", (home_.path() / "services").string())
        .set("QUORNVALE_BUILD_DIR", kBuild.string())
        .set("XDG_DATA_HOME", std::nullopt)
        .set("XDG_CONFIG_HOME", std::nullopt);
    std::ofstream(home_.path() / "call.txt") << script();
    // No browser here: the desktop's handler of web links writes down what it was asked to open.
    const auto apps = home_.path() / ".local" / "share" / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=sh -c 'echo \"$1\" >>" << opened().string()
        << "' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    ASSERT_TRUE(shell("xdg-mime default test-browser.desktop x-scheme-handler/http x-scheme-handler/https"));
    stt_port_ = free_port();
    start_services();
  }

  void TearDown() override {
    if (program_) {
      ::kill(program_->pid(), SIGTERM);
      program_->wait(10s);
      if (HasFailure()) {
        for (const auto& line : program_->all_lines(1s)) std::cerr << "program: " << line << "\n";
        std::cerr << "page log:\n" << app_log();
      }
    }
    shell((kSource / "scripts/local-services.sh").string() + " stop");
  }

  // The speech-to-text service's lines, one per stretch of speech.
  virtual std::string script() const {
    return "them: We keep losing leads because nobody follows up fast enough.\n"
           "me: How many leads a month slip through?\n"
           "them: About twenty a month, so maybe ten thousand dollars lost.\n"
           "them: Honestly it sounds too expensive for a company our size.\n";
  }

  // Starts the program and signs in as the service's sign-in page has a person do: through a link.
  void start_signed_in() {
    program_.emplace(std::vector<std::string>{kProgram});
    ASSERT_TRUE(eventually([&] { return count_in_log("main window: rendered") && count_in_log("overlay window: rendered"); }));
    const auto link = shell((kSource / "scripts/local-services.sh").string() + " link rep@example.com");
    ASSERT_TRUE(link && link->starts_with("quornvale://connect?code=")) << link.value_or("");
    ChildProcess second({kProgram, link->substr(0, link->find('\n'))});
    ASSERT_TRUE(second.wait(15s));
  }

  void start_services() {
    // The page's built-in address of the web service is 127.0.0.1:8787. The course of each stream
    // is logged for debugging only.
    ASSERT_TRUE(shell("QUORNVALE_LOG=info,quornvale_devservice::stt=debug " +
                      (kSource / "scripts/local-services.sh").string() + " start --stt-engine script --script " +
                      (home_.path() / "call.txt").string() + " --port 8787 --stt-port " +
                      std::to_string(stt_port_) + " --data-dir " + (home_.path() / "store").string() + " 2>&1"));
  }

  // The local services' process; 0 when the pid file names none (a signal to 0 or -1 would reach
  // a whole group, or every process).
  pid_t services_pid() const {
    const auto text = read_text(home_.path() / "services" / "service.pid");
    return std::max(text.empty() ? 0 : std::stoi(text), 0);
  }

  void kill_services() {
    const auto pid = services_pid();
    ASSERT_NE(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  }

  fs::path opened() const { return home_.path() / "opened.txt"; }
  std::string service_log() const { return read_text(home_.path() / "services" / "service.log"); }
  std::string app_log() const { return read_text(home_.path() / "Library/Logs/Quornvale/app.log"); }
  std::size_t count_in_log(const std::string& text) const {
    const auto log = app_log();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  std::string report(const std::string& call) const {
    return shell((kBuild / "bin/quornvale-devservice").string() + " report " + call + " --data-dir " +
                 (home_.path() / "store").string())
        .value_or("");
  }

  // Asks for a self-test call of `seconds` through the request file; its call id.
  std::string start_selftest_call(int seconds) {
    const auto before = count_in_log("selftest: call ");
    std::ofstream(home_.path() / "Library/Application Support/Quornvale/selftest.request") << seconds;
    return next_selftest_call(before);
  }

  // The id of the self-test call that starts after `before` had started; empty when none does.
  std::string next_selftest_call(std::size_t before) {
    std::string id;
    EXPECT_TRUE(eventually([&] {
      if (count_in_log("selftest: call ") == before) return false;
      const auto log = app_log();
      static const std::regex running(R"(selftest: call (\S+) running)");
      std::string last;
      for (std::sregex_iterator it(log.begin(), log.end(), running), end; it != end; ++it) {
        last = (*it)[1];
      }
      id = last;
      return true;
    }, 40s)) << app_log();
    return id;
  }

  std::string fifo_;
  testing::TempDir home_;
  testing::ScopedEnv env_;
  int stt_port_ = 0;
  std::optional<ChildProcess> program_;
};

TEST_F(WholeCall, FromSignInToTheSummaryAndThroughALostTranscription) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());

  // The first call: the lines of the script, each where it belongs.
  Voices voices(fifo_);
  const auto first = start_selftest_call(26);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(eventually([&] { return count_in_log("overlay: transcription connected") > 0; }));
  voices.prospect_says();
  voices.rep_says();
  voices.prospect_says();
  voices.prospect_says();
  if (const auto overlay = testing::window_of_size(380, 330)) {
    const auto screens = kBuild / "artifacts" / "screens";
    fs::create_directories(screens);
    shell("import -window " + overlay->id + " " + (screens / "call-overlay.png").string());
  }
  // The self-test's time runs out: the overlay ends the call and opens its summary.
  ASSERT_TRUE(eventually([&] { return read_text(opened()).find("/quornvale/call/" + first + "/summary") != std::string::npos; }, 40s))
      << read_text(opened());
  EXPECT_TRUE(eventually([&] { return count_in_log("overlay: capture stopped (stopped)") == 1; }));
  const auto summary = report(first);
  for (const auto* line : {"Them: We keep losing leads because nobody follows up fast enough.",
                           "You: How many leads a month slip through?",
                           "Them: About twenty a month, so maybe ten thousand dollars lost.",
                           "Them: Honestly it sounds too expensive for a company our size."}) {
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
  }
  EXPECT_EQ(summary.find("Ended: not yet"), std::string::npos) << summary;
  // The opening line and one after each of the prospect's turns.
  const auto suggestions = summary.substr(summary.find("Suggestions"), summary.find("Call state") - summary.find("Suggestions"));
  EXPECT_GE(std::count(suggestions.begin(), suggestions.end(), '\n'), 4) << summary;

  // The second call loses its speech-to-text service in the middle and goes on when it is back.
  const auto second_call = start_selftest_call(30);
  ASSERT_TRUE(eventually([&] { return count_in_log("overlay: transcription connected") > 1; }));
  voices.prospect_says();
  kill_services();
  EXPECT_TRUE(eventually([&] { return count_in_log("overlay: capture reconnecting") > 0; })) << app_log();
  start_services();
  EXPECT_TRUE(eventually([&] { return count_in_log("overlay: transcription connected") > 2; }, 30s)) << app_log();
  voices.prospect_says();
  ASSERT_TRUE(eventually([&] { return read_text(opened()).find(second_call) != std::string::npos; }, 40s));
  const auto resumed = report(second_call);
  const auto after_restart = resumed.find("Them: ", resumed.find("Them: ") + 1);
  EXPECT_NE(after_restart, std::string::npos) << "the transcript goes on after the service came back\n" << resumed;
}

// On a desktop without a Secret Service the sign-in is kept in an owner-only file: it outlives a
// restart, and the overlay's requests carry it.
TEST_F(WholeCall, WithoutASecretServiceTheSignInOutlivesARestart) {
  const testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const auto restart = [&] {
    if (program_) {
      ::kill(program_->pid(), SIGTERM);
      ASSERT_TRUE(program_->wait(10s));
      fs::remove(home_.path() / "Library/Logs/Quornvale/app.log");
    }
    program_.emplace(std::vector<std::string>{kProgram});
    ASSERT_TRUE(eventually([&] { return count_in_log("main window: rendered") && count_in_log("overlay window: rendered"); }));
  };
  ASSERT_NO_FATAL_FAILURE(restart());
  const auto link = shell((kSource / "scripts/local-services.sh").string() + " link rep@example.com");
  ASSERT_TRUE(link && link->starts_with("quornvale://connect?code=")) << link.value_or("");
  ChildProcess second({kProgram, link->substr(0, link->find('\n'))});
  ASSERT_TRUE(second.wait(15s));

  const auto folder = home_.path() / "Library/Application Support/Quornvale";
  const auto stored = folder / "session.secret";
  ASSERT_TRUE(eventually([&] { return fs::exists(stored); })) << app_log();
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(stored).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(count_in_log("main window: rendered (token present)"), 1u) << app_log();
  const auto call = start_selftest_call(8);
  ASSERT_FALSE(call.empty());
  ASSERT_TRUE(eventually([&] { return read_text(opened()).find("/quornvale/call/" + call + "/summary") != std::string::npos; }, 40s))
      << app_log();
  const auto summary = report(call);
  EXPECT_EQ(summary.find("None were asked for."), std::string::npos) << "the opening line was asked for\n" << summary;
  EXPECT_EQ(summary.find("Ended: not yet"), std::string::npos) << summary;
}

// The end of a call, when the prospect's last words are still being spoken: the service holds
// their final back until 300 ms after the client's Finalize.
class CallEnd : public WholeCall {
 protected:
  std::string script() const override { return "them+300: These are the last words of the call.\n"; }

  // Starts a self-test call of `seconds` whose prospect speaks from the moment it is transcribed
  // until its end.
  std::string call_ending_in_speech(int seconds) {
    voices_.emplace(fifo_);
    auto call = start_selftest_call(seconds);
    EXPECT_TRUE(eventually([&] { return count_in_log("overlay: transcription connected") > 0; }));
    voices_->prospect_speaks();
    return call;
  }

  std::optional<Voices> voices_;
};

TEST_F(CallEnd, TheLastWordsReachTheSummary) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const auto call = call_ending_in_speech(10);
  ASSERT_FALSE(call.empty());
  ASSERT_TRUE(eventually([&] { return read_text(opened()).find(call) != std::string::npos; }, 40s));
  EXPECT_NE(report(call).find("Them: These are the last words of the call."), std::string::npos) << report(call);
}

TEST_F(CallEnd, AnEndedCallFinishesWhileTheNextStarts) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const auto first = call_ending_in_speech(8);
  ASSERT_FALSE(first.empty());
  const auto said = [&](const std::string& what) {
    return service_log().find("stream for call " + first + ": " + what) != std::string::npos;
  };
  // The next call starts, and is ended at once, while the first one's stream is still finishing.
  ASSERT_TRUE(eventually([&] { return said("Finalize"); }, 40s)) << service_log();
  const auto calls_before = count_in_log("selftest: call ");
  ChildProcess next({kProgram, "--selftest", "0"});
  ASSERT_TRUE(eventually([&] { return said("closed") || said("dropped"); }, 10s)) << service_log();
  EXPECT_TRUE(said("CloseStream")) << service_log();
  EXPECT_TRUE(said("closed after CloseStream")) << service_log();
  EXPECT_TRUE(next.wait(15s));

  // The first call's last words are its own, and the next call runs its course.
  ASSERT_TRUE(eventually([&] { return read_text(opened()).find(first) != std::string::npos; }, 20s));
  EXPECT_NE(report(first).find("Them: These are the last words of the call."), std::string::npos) << report(first);
  ASSERT_TRUE(eventually([&] { return count_in_log("selftest: call ") > calls_before; }));
  EXPECT_TRUE(eventually([&] { return std::ranges::count(read_text(opened()), '\n') == 2; }, 20s)) << read_text(opened());
}

// A call that runs when the program is told to end, or when another call is asked for: it is ended
// and stored with every line said so far before the program ends or the next call starts.
class CallCutShort : public WholeCall {
 protected:
  // A self-test call that would run for ten minutes, in which both sides have spoken; its id, once
  // the overlay has each line.
  std::string call_with_lines() {
    voices_.emplace(fifo_);
    auto call = start_selftest_call(600);
    EXPECT_TRUE(eventually([&] { return count_in_log("overlay: transcription connected") > 0; }));
    voices_->prospect_says();
    voices_->rep_says();
    voices_->prospect_says();
    EXPECT_TRUE(eventually([&] { return count_in_log("overlay: final #3 ") > 0; })) << app_log();
    return call;
  }

  void expect_stored_with_every_line(const std::string& call) const {
    const auto summary = report(call);
    EXPECT_EQ(summary.find("Ended: not yet"), std::string::npos) << summary;
    for (const auto* line : {"Them: We keep losing leads because nobody follows up fast enough.",
                             "You: How many leads a month slip through?",
                             "Them: About twenty a month, so maybe ten thousand dollars lost."}) {
      EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
    }
  }

  // The program's end: it ends the call within 5 s, then exits; the rest is room for a loaded machine.
  std::optional<int> program_end() { return program_->wait(12s); }

  std::optional<Voices> voices_;
};

TEST_F(CallCutShort, ClosingTheMainWindowEndsTheCallFirst) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const auto call = call_with_lines();
  ASSERT_FALSE(call.empty());
  const auto main = testing::window_of_size(440, 700);
  ASSERT_TRUE(main) << "no main window";
  // Alt+F4 reaches the window manager, which asks the focused window to close.
  ASSERT_TRUE(shell("xdotool windowactivate --sync " + main->id + " key --clearmodifiers alt+F4"));
  const auto status = program_end();
  ASSERT_TRUE(status) << "the program did not end after its main window closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  expect_stored_with_every_line(call);
  EXPECT_EQ(read_text(opened()).find(call), std::string::npos) << "no summary opens on the way out";
}

// A service that stops answering cannot hold the program: the call is given up after 5 s, with a
// log line, and the program ends.
TEST_F(CallCutShort, AnEndThatDoesNotFinishIsGivenUpAfterTheBound) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  ASSERT_FALSE(call_with_lines().empty());
  const pid_t services = services_pid();
  ASSERT_NE(services, 0);
  ::kill(services, SIGSTOP);
  const struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{services};
  ::kill(program_->pid(), SIGTERM);
  EXPECT_TRUE(program_->wait_for_line(
      [](const std::string& l) { return l.find("the running call did not end within 5 s") != std::string::npos; }, 12s));
  const auto status = program_end();
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

class CallCutShortBySignal : public CallCutShort, public ::testing::WithParamInterface<int> {};

TEST_P(CallCutShortBySignal, TheCallEndsFirstAndTheProgramExitsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const auto call = call_with_lines();
  ASSERT_FALSE(call.empty());
  ::kill(program_->pid(), GetParam());
  const auto status = program_end();
  ASSERT_TRUE(status) << "the program did not end on " << sigabbrev_np(GetParam());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  expect_stored_with_every_line(call);
}

INSTANTIATE_TEST_SUITE_P(Signals, CallCutShortBySignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(CallCutShort, ASelfTestHandedOverEndsTheRunningCallFirst) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  const auto first = call_with_lines();
  ASSERT_FALSE(first.empty());
  const auto before = count_in_log("selftest: call ");
  ChildProcess handed_over({kProgram, "--selftest", "600"});
  EXPECT_TRUE(handed_over.wait(15s));
  const auto second = next_selftest_call(before);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  expect_stored_with_every_line(first);
  // The second call runs: transcribed, and not ended.
  EXPECT_TRUE(eventually([&] { return count_in_log("overlay: transcription connected") > 1; })) << app_log();
  EXPECT_NE(report(second).find("Ended: not yet"), std::string::npos) << report(second);
}

// The roads beside a running call: a sign-in link during it, a quit while a call starts, a start
// that fails after the service made the call, and the next start after the program was killed in
// the middle of a call. Each call is read back from the service's store: ended once, with every
// line said.
class CallRoads : public CallCutShort {
 protected:
  // The latest call on the service; empty when there is none.
  std::string latest_call() const {
    const auto summary = shell((kBuild / "bin/quornvale-devservice").string() + " report --data-dir " +
                               (home_.path() / "store").string() + " 2>/dev/null");
    static const std::regex id(R"(Call: (\S+))");
    std::smatch m;
    return summary && std::regex_search(*summary, m, id) ? std::string(m[1]) : std::string();
  }

  // The last screen the main window logged.
  std::string main_screen() const {
    const auto log = app_log();
    const auto at = log.rfind("main window: screen ");
    return at == std::string::npos ? std::string() : log.substr(at + 20, log.find('\n', at) - at - 20);
  }

  // Ends the program by a signal to its own process, which the test started.
  void quit_program(int signal = SIGTERM) {
    ASSERT_TRUE(program_ && program_->pid() > 0);
    ::kill(program_->pid(), signal);
    const auto status = program_end();
    ASSERT_TRUE(status) << "the program did not end";
    if (signal != SIGKILL) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
  }

  void restart() {
    const auto rendered = count_in_log("overlay window: rendered");
    program_.emplace(std::vector<std::string>{kProgram});
    ASSERT_TRUE(eventually([&] { return count_in_log("overlay window: rendered") > rendered; }));
  }
};

// A sign-in link during a call signs in where the call's screen is; the main window offers nothing
// there that would start a capture of its own (the audio test's button would have stopped the call's).
TEST_F(CallRoads, ASignInLinkDuringACallKeepsTheCallWhole) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  voices_.emplace(fifo_);
  const auto call = start_selftest_call(600);
  ASSERT_FALSE(call.empty());
  ASSERT_TRUE(eventually([&] { return count_in_log("overlay: transcription connected") > 0; }));
  voices_->prospect_says();

  const auto link = shell((kSource / "scripts/local-services.sh").string() + " link other@example.com");
  ASSERT_TRUE(link && link->starts_with("quornvale://connect?code=")) << link.value_or("");
  ChildProcess second({kProgram, link->substr(0, link->find('\n'))});
  ASSERT_TRUE(second.wait(15s));
  EXPECT_TRUE(eventually([&] { return count_in_log("main window: account other@example.com") > 0; })) << app_log();
  // Where the audio test's "Test audio" is, as a rep who lands there would press it.
  const auto main = testing::window_of_size(440, 700);
  ASSERT_TRUE(main);
  ASSERT_TRUE(shell("xdotool mousemove --window " + main->id + " 220 536 click 1"));

  voices_->rep_says();
  voices_->prospect_says();
  EXPECT_TRUE(eventually([&] { return count_in_log("overlay: final #3 ") > 0; })) << app_log();
  EXPECT_EQ(main_screen(), "incall") << app_log();
  EXPECT_EQ(count_in_log("overlay: capture stopped"), 0u) << app_log();
  ASSERT_NO_FATAL_FAILURE(quit_program());
  expect_stored_with_every_line(call);
}

// A quit (SIGTERM) at a moment of a call's start, in milliseconds after the self-test's start.
class QuitWhileACallStarts : public CallRoads, public ::testing::WithParamInterface<int> {};

TEST_P(QuitWhileACallStarts, LeavesNoCallOpen) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  voices_.emplace(fifo_);
  std::ofstream(home_.path() / "Library/Application Support/Quornvale/selftest.request") << 600;
  ASSERT_TRUE(eventually([&] { return count_in_log("selftest: event received") > 0; }, 40s)) << app_log();
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  ASSERT_NO_FATAL_FAILURE(quit_program());
  const auto call = latest_call();
  if (call.empty()) return;  // the quit came before the service made it
  EXPECT_EQ(report(call).find("Ended: not yet"), std::string::npos) << report(call) << app_log();
  EXPECT_EQ(read_text(opened()).find(call), std::string::npos) << "no summary opens on the way out";
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitWhileACallStarts, ::testing::Values(0, 150, 300, 600, 1000),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// Capture cannot start (no audio server answers): the call that the service made for it is ended.
TEST_F(CallRoads, AStartThatFailsEndsTheCallItMade) {
  env_.set("PULSE_SERVER", "unix:" + (home_.path() / "no-audio-server").string());
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  std::ofstream(home_.path() / "Library/Application Support/Quornvale/selftest.request") << 600;
  ASSERT_TRUE(eventually([&] { return count_in_log("selftest: failed") > 0; }, 40s)) << app_log();
  const auto call = latest_call();
  ASSERT_FALSE(call.empty()) << "the service made no call";
  EXPECT_TRUE(eventually([&] { return report(call).find("Ended: not yet") == std::string::npos; })) << report(call);
  EXPECT_EQ(read_text(opened()).find(call), std::string::npos);
}

// The program is killed in the middle of a call, twice over: each next start ends the call left
// over, quietly and with the lines it had, and starts its own at once.
TEST_F(CallRoads, ACallLeftByAKillEndsWithItsLinesAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  auto left = call_with_lines();
  ASSERT_FALSE(left.empty());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The page's storage reaches its disk within a second or so.
    std::this_thread::sleep_for(2s);
    ASSERT_NO_FATAL_FAILURE(quit_program(SIGKILL));
    ASSERT_NO_FATAL_FAILURE(restart());
    const auto next = start_selftest_call(600);
    ASSERT_FALSE(next.empty());
    EXPECT_NE(next, left);
    expect_stored_with_every_line(left);
    EXPECT_EQ(read_text(opened()).find(left), std::string::npos) << "no summary opens for a call left over";
    // The next round leaves this one over, with the same lines.
    const auto finals = count_in_log("overlay: final #");
    voices_->prospect_says();
    voices_->rep_says();
    voices_->prospect_says();
    ASSERT_TRUE(eventually([&] { return count_in_log("overlay: final #") >= finals + 3; })) << app_log();
    left = next;
  }
}

// What each window shows, drawn on the CPU, is what a full repaint of it shows: after a warning
// comes and goes, SAVE ME, More and Less and a new line in the overlay, and after the main window
// changes screens for a call. Run both on a screen that composites and on one that does not.
class CpuDrawing : public WholeCall {
 protected:
  void SetUp() override {
    env_.set("QUORNVALE_DRAWING", "cpu");
    WholeCall::SetUp();
  }

  // A line spoken fast brings the warning to slow down; the slower one after it takes it away.
  std::string script() const override {
    return "them: We keep losing so many good leads every single month because nobody on the team follows up "
           "fast enough.\n"
           "them: About twenty a month.\n"
           "them: Honestly it sounds too expensive for a company our size.\n";
  }

  // A window's pixels as the X server holds them, 8-bit RGB; empty when it cannot be read.
  struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb;
    bool operator==(const Picture&) const = default;
  };

  // The X server refuses a read now and then while the window draws; a few tries.
  static Picture picture_of(const std::string& window) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (const auto ppm = shell("import -window " + window + " -depth 8 ppm:- 2>/dev/null")) {
        std::istringstream in(*ppm);
        Picture picture;
        std::string magic;
        int max = 0;
        in >> magic >> picture.width >> picture.height >> max;
        in.get();
        if (magic == "P6" && in) picture.rgb = ppm->substr(static_cast<std::size_t>(in.tellg()));
        if (picture.rgb.size() == static_cast<std::size_t>(picture.width) * picture.height * 3) return picture;
      }
      std::this_thread::sleep_for(100ms);
    }
    return {};
  }

  // Whether pixel `i` differs between the two pictures by more than an eighth of a channel's range:
  // a partial repaint may round a glyph's or a glow's edge a little otherwise than a whole one.
  static bool differs(const Picture& a, const Picture& b, std::size_t i) {
    for (std::size_t c = 3 * i; c < 3 * i + 3; ++c) {
      if (std::abs(static_cast<unsigned char>(a.rgb[c]) - static_cast<unsigned char>(b.rgb[c])) > 32) return true;
    }
    return false;
  }

  void keep(const Picture& picture, const std::string& name) const {
    const auto screens = kBuild / "artifacts" / "screens";
    fs::create_directories(screens);
    const auto raw = home_.path() / (name + ".ppm");
    std::ofstream(raw, std::ios::binary) << "P6\n" << picture.width << " " << picture.height << "\n255\n" << picture.rgb;
    shell("convert " + raw.string() + " " + (screens / (name + ".png")).string());
  }

  // Expects `window` to show what a full repaint of it shows: the pixels before and after it is
  // resized by one pixel and back, which makes WebKit draw it whole anew. Pixels that change by
  // themselves within two and a half seconds (the wave strip, the live dot's pulse) are left out;
  // a few rounded edges are allowed, an earlier picture showing through is not.
  void expect_repainted_alike(const std::string& window, const std::string& name) {
    SCOPED_TRACE(name);
    // Entrances and streamed lines come to rest first.
    Picture shown = picture_of(window);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(300ms);
      Picture next = picture_of(window);
      const bool still = next == shown;
      shown = std::move(next);
      if (still) break;
    }
    ASSERT_FALSE(shown.rgb.empty());
    std::vector<bool> moving(shown.rgb.size() / 3, false);
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(250ms);
      const Picture later = picture_of(window);
      ASSERT_EQ(later.rgb.size(), shown.rgb.size());
      for (std::size_t p = 0; p < moving.size(); ++p) moving[p] = moving[p] || differs(shown, later, p);
    }
    const auto resize = [&](int width) {
      return shell("xdotool windowsize " + window + " " + std::to_string(width) + " " + std::to_string(shown.height));
    };
    ASSERT_TRUE(resize(shown.width + 1));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(resize(shown.width));
    Picture repainted;
    ASSERT_TRUE(eventually([&] {
      repainted = picture_of(window);
      return repainted.width == shown.width && repainted.height == shown.height;
    }, 5s));
    std::this_thread::sleep_for(700ms);
    repainted = picture_of(window);
    ASSERT_EQ(repainted.rgb.size(), shown.rgb.size());
    keep(shown, "cpu-drawing-" + screen_ + "-" + name);
    keep(repainted, "cpu-drawing-" + screen_ + "-" + name + "-repainted");

    int stale = 0;
    int left = shown.width, top = shown.height, right = -1, bottom = -1;
    for (std::size_t p = 0; p < moving.size(); ++p) {
      if (moving[p] || !differs(shown, repainted, p)) continue;
      ++stale;
      const int x = static_cast<int>(p) % shown.width;
      const int y = static_cast<int>(p) / shown.width;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
    EXPECT_LE(stale, 20) << "pixels that a full repaint changes, within x " << left << "-" << right << ", y " << top
                         << "-" << bottom << " (build/artifacts/screens/cpu-drawing-" << screen_ << "-" << name << "*.png)";
  }

  // Sends keys to the overlay, which takes them once it has the focus.
  static void overlay_keys(const testing::XWindow& overlay, const std::string& keys) {
    ASSERT_TRUE(shell("xdotool windowactivate --sync " + overlay.id + " key --delay 80 " + keys));
  }

  // Whether the screen composites, as the test's command line says, for the pictures' names.
  const std::string screen_ = std::getenv("QUORNVALE_TEST_SCREEN") ? std::getenv("QUORNVALE_TEST_SCREEN") : "plain";
};

TEST_F(CpuDrawing, EachWindowShowsWhatAFullRepaintShows) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  ASSERT_TRUE(program_->wait_for_line(
      [](const std::string& line) { return line.find("overlay window: drawn on the CPU over black") != std::string::npos; },
      10s));
  Voices voices(fifo_);
  // The main window goes through the pre-call screen to the call's.
  ASSERT_FALSE(start_selftest_call(150).empty());
  ASSERT_TRUE(eventually([&] { return count_in_log("overlay: line on screen (suggestion 1)") > 0; }));
  const auto main = testing::window_of_size(440, 700);
  const auto overlay = testing::window_of_size(380, 330);
  ASSERT_TRUE(main && overlay);
  expect_repainted_alike(main->id, "main-in-call");

  // The panel's background at 0.56, where a picture under it shows through the most.
  ASSERT_NO_FATAL_FAILURE(overlay_keys(*overlay, "ctrl+minus ctrl+minus ctrl+minus ctrl+minus"));
  expect_repainted_alike(overlay->id, "overlay-opacity");
  const auto suggestion_shown = [&](int n) {
    return eventually([&] { return count_in_log("overlay: line on screen (suggestion " + std::to_string(n) + ")") > 0; },
                      30s);
  };
  voices.prospect_says();
  ASSERT_TRUE(suggestion_shown(2)) << app_log();
  expect_repainted_alike(overlay->id, "overlay-warning");
  voices.prospect_says();
  ASSERT_TRUE(suggestion_shown(3)) << app_log();
  expect_repainted_alike(overlay->id, "overlay-warning-gone");
  ASSERT_TRUE(shell("xdotool key ctrl+alt+s"));
  ASSERT_TRUE(suggestion_shown(4)) << app_log();
  expect_repainted_alike(overlay->id, "overlay-save-me");

  ASSERT_NO_FATAL_FAILURE(overlay_keys(*overlay, "ctrl+e"));
  ASSERT_TRUE(eventually([&] { return testing::window_of_size(380, 560).has_value(); }));
  expect_repainted_alike(overlay->id, "overlay-more");
  voices.prospect_says();
  ASSERT_TRUE(suggestion_shown(5)) << app_log();
  expect_repainted_alike(overlay->id, "overlay-more-next-line");
  ASSERT_NO_FATAL_FAILURE(overlay_keys(*overlay, "ctrl+e"));
  ASSERT_TRUE(eventually([&] { return testing::window_of_size(380, 330).has_value(); }));
  expect_repainted_alike(overlay->id, "overlay-less");
}

}  // namespace
}  // namespace quornvale_desktop_lib
