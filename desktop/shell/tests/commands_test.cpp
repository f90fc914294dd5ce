// The command handler end to end: real devices on the headless audio server, the real tap
// program beside this test program, a real Secret Service where secrets are involved.
#include "audio_server_support.hpp"
#include "commands.hpp"
#include "env_support.hpp"
#include "fake_app.hpp"
#include "json.hpp"
#include "json_value.hpp"
#include "ws_server.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quornvale_core::Result;
namespace fs = std::filesystem;

using testing::Emitted;
using testing::MemoryKeyring;
using testing::RecordingApp;

// Members are destroyed from the bottom up, so the runtime goes while the app, state and secrets
// its tasks may use still exist. HOME is likewise put back before the temporary folder is removed.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, and it returns before a null
    // pointer could be assigned to `fifo_`.
    const char* fifo = std::getenv("QUORNVALE_VIRTUAL_MIC_FIFO");
    ASSERT_TRUE(fifo && std::getenv("PULSE_SERVER")) << "no audio server: eval \"$(scripts/audio-server.sh start)\"";
    fifo_ = fifo;
    // The log file is looked for under HOME, so a temporary home keeps test lines out of the
    // user's own log and gives LogLevelsAndSecrets an empty one to start with.
    env_.set("HOME", home_.path().string());
  }

  void TearDown() override {
    // Runs even when a test left early on a failed assertion, so a session it started does not
    // stay on the audio server for the next test.
    stop_capture(state_);
    // Give the last session's tasks their stop before the runtime goes.
    std::this_thread::sleep_for(100ms);
  }

  // Turns the callback interface into a blocking call, for commands that reply at once and for
  // those that reply from a task. The handler must reply exactly once, since a second `set_value`
  // would throw.
  Result<std::string> call(std::string_view command, std::string_view args = "{}") {
    std::promise<Result<std::string>> promise;
    auto outcome = promise.get_future();
    handler_.invoke(command, args, "main", [&](Result<std::string> r) { promise.set_value(std::move(r)); });
    // A timeout is only recorded as a failure. The `get()` below still waits for the reply, which
    // keeps the promise alive for the callback that refers to it.
    EXPECT_EQ(outcome.wait_for(60s), std::future_status::ready) << command;
    return outcome.get();
  }

  // An unexpected success becomes a text such as "<ok: null>", so the comparison fails and shows
  // the value instead of reading an error that is not there.
  static std::string error_of(const Result<std::string>& r) { return r ? "<ok: " + *r + ">" : r.error().message(); }

  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (const auto& e : app_.events()) n += e.event == event;
    return n;
  }

  std::string fifo_;
  testing::TempDir home_;
  testing::ScopedEnv env_;
  RecordingApp app_;
  AppState state_;
  MemoryKeyring keyring_;
  SecretStore secrets_{keyring_};
  // The four is repeated in AsynchronousCommandsKeepTheirOwnName, whose latch must count every
  // worker; change both together.
  quornvale_core::runtime::Runtime runtime_{4, 2};
  CommandHandler handler_{app_, state_, runtime_, secrets_};
};

TEST_F(Commands, MalformedCallsAreRefusedWithTheirTexts) {
  // Arguments may come as an object or as an array in field order, and the array form has its own
  // length errors. The overlay row with only `visible` gets past the argument reading and fails
  // later, because the fixture adds no window. Command names must match exactly, in case and in
  // trailing spaces.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"start_capture", "{}",
       "invalid args `args` for command `start_capture`: command start_capture missing required key args"},
      {"start_capture", R"({"args":{"pids":null}})",
       "invalid args `args` for command `start_capture`: invalid type: null, expected a sequence"},
      {"start_capture", R"({"args":{"pids":[1],"pids":[2]}})",
       "invalid args `args` for command `start_capture`: duplicate field `pids`"},
      {"start_capture", R"({"args":["a","b",[],null,5]})",
       "invalid args `args` for command `start_capture`: invalid length 5, expected fewer elements in array"},
      {"overlay", R"({"args":[true,380]})",
       "invalid args `args` for command `overlay`: invalid length 2, expected struct OverlayArgs with 3 elements"},
      {"overlay", R"({"args":{"visible":true}})", "no overlay window"},
      {"secret_get", R"({"key":5})", "invalid args `key` for command `secret_get`: invalid type: integer `5`, expected a string"},
      {"secret_set", R"({"key":"session"})",
       "invalid args `value` for command `secret_set`: command secret_set missing required key value"},
      {"secret_set", R"({"value":"v"})",
       "invalid args `key` for command `secret_set`: command secret_set missing required key key"},
      {"app_log", "{}", "invalid args `line` for command `app_log`: command app_log missing required key line"},
      {"open_system_settings", R"({"pane":"Microphone"})", "unknown settings pane"},
      {"Start_Capture", "{}", "Command Start_Capture not found"},
      {"levels ", "{}", "Command levels  not found"},
      {"stop", "{}", "Command stop not found"},
  };
  for (const auto& [command, args, message] : cases) EXPECT_EQ(error_of(call(command, args)), message) << command << " " << args;
  EXPECT_EQ(count("capture_status"), 0u) << "a refused start emits nothing";
}

// What the page sends is refused whole when it is too large or nested too deeply, with the text
// of a failed argument read; an ignored key is no way round it.
TEST_F(Commands, OversizedOrDeeplyNestedArgumentsAreRefused) {
  // The brackets sit inside the object, so `nested(127)` is 128 levels deep in all and
  // `nested(128)` is 129.
  const auto nested = [](std::size_t depth) {
    return R"({"line":"x","ignored":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const std::string refused = "invalid args `line` for command `app_log`: ";
  // The first input breaks both limits, with 2,000,000 brackets, and must get the size error. The
  // last is flat: 1,048,576 letters and 11 bytes of JSON around them put it just over the size
  // limit.
  const std::pair<std::string, std::string> cases[] = {
      {nested(1'000'000), refused + "input larger than 1048576 bytes"},
      {nested(1'000), refused + "recursion limit exceeded"},
      {nested(128), refused + "recursion limit exceeded"},  // one level below the object
      {R"({"line":")" + std::string(1 << 20, 'x') + R"("})", refused + "input larger than 1048576 bytes"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(error_of(call("app_log", args)), message) << args.size();
  // The deepest nesting that is still accepted, which together with the 128 case above pins the
  // limit from both sides.
  EXPECT_EQ(*call("app_log", nested(127)), "null");
}

// Error texts reach the page as they are, so bytes that are not UTF-8 must not pass into them.
TEST_F(Commands, ErrorTextsAreValidUtf8) {
  // Three kinds of bad bytes: one that can never occur in UTF-8, a lead byte without its
  // continuation, and a three-byte sequence cut short in the command's name.
  const std::pair<std::string, std::string> cases[] = {
      {"app_log", "{\"line\":\"a\xff\"}"},
      {"app_log", "{\"line\":\xc3}"},
      {"start\xe2\x82", "{}"},
  };
  for (const auto& [command, args] : cases) {
    const auto text = error_of(call(command, args));
    EXPECT_TRUE(quornvale_core::json::is_valid_utf8(text)) << text;
    // These three bytes are U+FFFD, the replacement character. Finding it shows that the bad bytes
    // were replaced, not dropped or cause of an empty text.
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
  }
  // Each byte of the cut sequence gets its own replacement character, so two bad bytes give two of
  // them.
  EXPECT_EQ(error_of(call("start\xe2\x82", "{}")), "Command start\xEF\xBF\xBD\xEF\xBF\xBD not found");
}

// An asynchronous command reads its arguments in its task, after the caller may have reused
// the memory of the command's name.
TEST_F(Commands, AsynchronousCommandsKeepTheirOwnName) {
  // Hold every worker so that the task cannot run before the name is overwritten.
  std::promise<void> release;
  // Shared, because all four blocked jobs wait for the same release and each holds its own copy.
  std::shared_future<void> released = release.get_future().share();
  std::latch holding(4);
  for (int i = 0; i < 4; ++i) {
    net::post(runtime_.executor(), [&holding, released] {
      holding.count_down();
      released.wait();
    });
  }
  // Returns once four jobs are running at the same time, which takes all four workers. From here a
  // posted task can only queue.
  holding.wait();
  std::promise<Result<std::string>> replied;
  std::string name = "start_capture";
  handler_.invoke(name, "{}", "main", [&](Result<std::string> r) { replied.set_value(std::move(r)); });
  // The same length lets the string overwrite its buffer in place, so a view kept by the handler
  // would now read as a row of X. The workers are released only after this.
  name.assign(name.size(), 'X');
  release.set_value();
  auto outcome = replied.get_future();
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(error_of(outcome.get()),
            "invalid args `args` for command `start_capture`: command start_capture missing required key args");
}

TEST_F(Commands, LogLevelsAndSecrets) {
  EXPECT_EQ(*call("app_log", R"({"line":"main window: ready"})"), "null");
  std::ifstream log(home_.path() / "Library/Logs/Quornvale/app.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  // The leading space in the search shows that the message follows something else on the line.
  EXPECT_NE(line.find(" main window: ready"), std::string::npos);
  EXPECT_EQ(*call("levels"), R"({"mic":0.0,"remote":0.0})");

  // A key that was never stored reads as JSON null, not as an error; the last read below expects
  // the same after the delete.
  EXPECT_EQ(*call("secret_get", R"({"key":"session"})"), "null");
  // The value holds escaped quotes and a newline. It must be decoded for storing and escaped again
  // on reading, so the reply below is the same JSON text.
  EXPECT_EQ(*call("secret_set", R"({"key":"session","value":"tok \"1\"\n"})"), "null");
  EXPECT_EQ(*call("secret_get", R"({"key":"session"})"), R"("tok \"1\"\n")");
  EXPECT_EQ(error_of(call("secret_set", R"({"key":"a b","value":"v"})")), "bad key");
  EXPECT_EQ(*call("secret_delete", R"({"key":"session"})"), "null");
  EXPECT_EQ(*call("secret_get", R"({"key":"session"})"), "null");
}

// A keyring whose calls wait until the user answers, as on a password prompt.
class PromptingKeyring final : public Keyring {
 public:
  // The answer stays given: calls already waiting go on, and later calls pass `wait()` without
  // blocking.
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }
  Result<std::optional<std::string>> get(std::string_view account) override {
    wait();
    return items_.get(account);
  }
  Result<void> set(std::string_view account, std::string_view data) override {
    wait();
    return items_.set(account, data);
  }
  Result<void> remove(std::string_view account) override {
    wait();
    return items_.remove(account);
  }
  bool can_store() override { return true; }
  // Cancelling also has to wake the waiting calls, or a thread inside `wait()` would never come
  // back.
  void cancel() override { answer(); }

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers an answer given before the call began to wait, as well as spurious
    // wakeups.
    changed_.wait(lock, [&] { return answered_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  MemoryKeyring items_;
};

// While the keyring waits on its user, the secrets commands hold neither their caller (the
// windows' main thread) nor each other's order: a read after a write sees the write.
TEST_F(Commands, SecretsWaitForTheKeyringOffTheCallersThread) {
  // This test builds its own store and handler around the prompting keyring and shares only the
  // fixture's app, state and runtime.
  PromptingKeyring keyring;
  SecretStore secrets(keyring);
  CommandHandler handler(app_, state_, runtime_, secrets);
  std::mutex mutex;
  std::condition_variable replied;
  std::vector<std::string> replies;
  // Each read follows a write or a delete of the same key, so a swapped pair would change the
  // replies: A must be read before B is written. The bad key comes last to show that a refusal
  // keeps its place in the order too.
  const std::pair<std::string, std::string> calls[] = {
      {"secret_set", R"({"key":"session","value":"A"})"},
      {"secret_get", R"({"key":"session"})"},
      {"secret_set", R"({"key":"session","value":"B"})"},
      {"secret_get", R"({"key":"session"})"},
      {"secret_delete", R"({"key":"session"})"},
      {"secret_get", R"({"key":"session"})"},
      {"secret_get", R"({"key":"a b"})"},
  };
  // Invoked from a second thread, so that a handler that blocks its caller makes the wait below
  // time out after ten seconds instead of hanging the test before `answer()`.
  auto invoking = std::async(std::launch::async, [&] {
    for (const auto& [command, args] : calls) {
      handler.invoke(command, args, "main", [&](Result<std::string> r) {
        std::lock_guard lock(mutex);
        replies.push_back(r ? *r : r.error().message());
        replied.notify_all();
      });
    }
  });
  const bool returned = invoking.wait_for(10s) == std::future_status::ready;
  // Both observations must be made before the keyring answers, because afterwards replies may
  // arrive at any moment.
  const bool none_yet = [&] {
    std::lock_guard lock(mutex);
    return replies.empty();
  }();
  // Comes before any check, so that the waiting calls are released whatever the outcome.
  keyring.answer();
  EXPECT_TRUE(returned) << "a secrets command held its caller until the keyring answered";
  EXPECT_TRUE(none_yet);
  std::unique_lock lock(mutex);
  // Seven replies are expected. The lock is held again when the wait returns, so the comparison
  // below reads the list undisturbed.
  ASSERT_TRUE(replied.wait_for(lock, 10s, [&] { return replies.size() == std::size(calls); }));
  EXPECT_EQ(replies, (std::vector<std::string>{"null", R"("A")", "null", R"("B")", "null", "null", "bad key"}));
}

TEST_F(Commands, StopWithoutSessionEmitsNothing) {
  EXPECT_EQ(*call("stop_capture"), "null");
  // Covers every event name, so a stop without a session may not even send a "stopped" status.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Commands, ListingsAnswerWithJsonLists) {
  auto microphones = call("list_microphones");
  ASSERT_TRUE(microphones);
  EXPECT_NE(microphones->find("\"Virtual Microphone\""), std::string::npos) << *microphones;
  auto apps = call("list_meeting_apps");
  ASSERT_TRUE(apps);
  ASSERT_TRUE(json_value::parse(*apps)) << *apps;
  // Only the shape is checked, since which apps are listed depends on what is running.
  EXPECT_NE(json_value::parse(*apps)->array(), nullptr) << *apps;
}

TEST_F(Commands, StartCaptureRunsASessionUntilStopped) {
  EXPECT_EQ(*call("levels"), R"({"mic":0.0,"remote":0.0})");
  // Feeds the virtual microphone for the whole test; without a signal its level could stay at zero
  // and the check for a non-zero level would time out.
  quornvale_core::testing::ToneWriter tone(fifo_, 440.0);
  auto started = call("start_capture", R"({"args":{}})");
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*started, R"({"mic":"Virtual Microphone","remote":"all system audio","transcribing":false})");

  const auto events = app_.events();
  // The "starting" status and at least one more event must be recorded by the time of the reply.
  // Only the first has a fixed place; the others are waited for.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], (Emitted{"capture_status", R"({"state":"starting"})"}));
  EXPECT_TRUE(app_.wait_for("capture_status", R"({"state":"running","mic":"Virtual Microphone","remote":"all system audio"})"));

  // Levels flow at once and keep flowing; the microphone's tone shows in them.
  ASSERT_TRUE(app_.wait_for("levels"));
  // The comma in the search matters: it matches a level of exactly 0.0 but not one of 0.05, whose
  // text also begins with 0.0.
  EXPECT_TRUE(app_.wait_until("levels", [](const std::string& p) { return p.find(R"("mic":0.0,)") == std::string::npos; }))
      << "a non-zero microphone level";

  EXPECT_EQ(*call("stop_capture"), "null");
  EXPECT_TRUE(app_.wait_for("capture_status", R"({"state":"stopped","reason":"stopped"})"));
  const auto levels_at_stop = count("levels");
  std::this_thread::sleep_for(400ms);
  // One tick may already be under way when the stop is seen, hence the allowance of one.
  EXPECT_LE(count("levels"), levels_at_stop + 1) << "at most one more levels event after the stop";
  // The meters keep what the session's sources last wrote.
  EXPECT_NE(*call("levels"), R"({"mic":0.0,"remote":0.0})");
}

// One whole call: start with a streaming URL and key, a result from the service reaches the
// page, and the stop finishes the stream before the last status.
TEST_F(Commands, StartTranscribeStop) {
  using quornvale_core::testing::Connection;
  using quornvale_core::testing::Received;
  // The service's side as a fixed script: it sends one result, then waits for Finalize and after
  // it for CloseStream, so it gets to the end only if the client sends them in that order.
  quornvale_core::testing::WsServer service([](Connection& connection) -> net::awaitable<void> {
    co_await connection.accept();
    // The page should get this in the shell's own form: channel index 1 becomes "remote", the
    // spaces around the text go, and the end is computed as 1.5 + 0.75 = 2.25.
    std::string result =
        R"({"type":"Results","channel_index":[1],"is_final":true,"speech_final":true,"start":1.5,"duration":0.75,)"
        R"("channel":{"alternatives":[{"transcript":" hello there "}]}})";
    co_await connection.text(std::move(result));
    co_await connection.until_text(R"({"type":"Finalize"})");
    co_await connection.until_text(R"({"type":"CloseStream"})");
    co_await connection.until_client_leaves();
  });
  quornvale_core::testing::ToneWriter tone(fifo_, 440.0);
  const std::string args = R"({"args":{"stt_url":")" + service.url() + R"(","stt_key":"per-call-key"}})";
  auto started = call("start_capture", args);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_NE(started->find(R"("transcribing":true)"), std::string::npos);

  EXPECT_TRUE(app_.wait_for("transcript", R"({"kind":"connected"})"));
  EXPECT_TRUE(app_.wait_for(
      "transcript", R"({"kind":"final","channel":"remote","text":"hello there","start":1.5,"end":2.25,"speech_final":true})"));
  ASSERT_TRUE(service.wait_for_connections(1));
  const auto connection = service.connections().front();
  EXPECT_EQ(connection->authorization(), "Token per-call-key");
  // Counts only binary messages of exactly 1280 bytes and needs three, so that a steady stream is
  // seen and not a single message.
  ASSERT_TRUE(connection->wait_until([](const std::vector<Received>& messages) {
    return std::count_if(messages.begin(), messages.end(), [](const Received& m) {
             return m.kind == Received::Kind::binary && m.payload.size() == 1280;
           }) >= 3;
  })) << "20 ms stereo chunks reach the service";

  EXPECT_EQ(*call("stop_capture"), "null");
  const auto closed = app_.wait_for("transcript", R"({"kind":"closed","reason":"audio ended"})");
  const auto stopped = app_.wait_for("capture_status", R"({"state":"stopped","reason":"stopped"})");
  ASSERT_TRUE(closed && stopped);
  // The waits return positions in the recorded event list, so this compares the order in which the
  // events were emitted.
  EXPECT_LT(*closed, *stopped);
}

// With only one of the two given, the start still succeeds and the session runs without
// transcription. The second round starts while the first session is running and so replaces it.
TEST_F(Commands, TranscriberNeedsBothUrlAndKey) {
  for (const auto* args : {R"({"args":{"stt_url":"ws://127.0.0.1:9"}})", R"({"args":{"stt_key":"k"}})"}) {
    auto started = call("start_capture", args);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_NE(started->find(R"("transcribing":false)"), std::string::npos) << args;
  }
  EXPECT_EQ(count("transcript"), 0u);
}

TEST_F(Commands, MicrophoneFailureStoresNothing) {
  auto failed = call("start_capture", R"({"args":{"mic_device":"No Such Microphone"}})");
  EXPECT_EQ(error_of(failed), "Microphone 'No Such Microphone' not found.");
  // Leaves time for a late status or levels event to show up before the list is compared as a
  // whole.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app_.events(), (std::vector<Emitted>{{"capture_status", R"({"state":"starting"})"}}));
  // The session is read under its mutex, as tasks on the runtime's threads may share this state.
  std::lock_guard lock(state_.session_mutex);
  EXPECT_FALSE(state_.current_session);
}

TEST_F(Commands, CallAudioFailureReleasesTheMicrophoneFirst) {
  // Process 1 plays no audio, so the tap program refuses to start.
  auto failed = call("start_capture", R"({"args":{"pids":[1]}})");
  EXPECT_EQ(error_of(failed), "none of the requested processes are audio processes yet; is the app playing sound?");
  // Asks the audio server itself and does so right after the reply, with no pause, so a microphone
  // released only later would still be listed.
  const auto recording = quornvale_core::testing::shell("pactl list short source-outputs");
  ASSERT_TRUE(recording);
  EXPECT_EQ(*recording, "") << "the microphone's stream is gone by the time of the reply";
  EXPECT_EQ(count("capture_status"), 1u);
}

TEST_F(Commands, StartWhileRunningReplacesTheSession) {
  auto first = call("start_capture", R"({"args":{}})");
  ASSERT_TRUE(first) << first.error().message();
  // An empty `pids` list is accepted and starts a session, unlike the null refused in
  // MalformedCallsAreRefusedWithTheirTexts.
  auto second = call("start_capture", R"({"args":{"pids":[]}})");
  ASSERT_TRUE(second) << second.error().message();
  // The first session's supervisor reports its end on its own, possibly after the new "running".
  EXPECT_TRUE(app_.wait_for("capture_status", R"({"state":"stopped","reason":"stopped"})"));
  std::size_t running = 0;
  for (const auto& e : app_.events()) running += e.payload.find(R"("state":"running")") != std::string::npos;
  EXPECT_EQ(running, 2u);
  // Limited to children of this test process, so tap programs started elsewhere do not count. When
  // no count can be had, the fallback reads as zero and fails the check.
  const auto taps = quornvale_core::testing::shell("pgrep -c -P " + std::to_string(::getpid()) + " quornvale-tap");
  EXPECT_EQ(taps.value_or("0\n"), "1\n") << "only the new session's tap program runs";
}

TEST_F(Commands, LevelsContinueAfterTheSessionEndsOnItsOwn) {
  // A microphone of the test's own, because the shared virtual one must stay in place for the
  // other tests.
  quornvale_core::testing::OwnPipeSource device(fs::path(fifo_).parent_path(), "Session Microphone");
  ASSERT_TRUE(device.loaded());
  auto started = call("start_capture", R"({"args":{"mic_device":"Session Microphone"}})");
  ASSERT_TRUE(started) << started.error().message();

  // Both sources end: the microphone is unplugged, then the tap program dies.
  ASSERT_TRUE(device.unplug());
  // Losing the microphone alone only degrades the session. Waiting for that status before the kill
  // keeps the two losses in a known order.
  ASSERT_TRUE(app_.wait_for("capture_status", R"("state":"degraded")"));
  ASSERT_TRUE(quornvale_core::testing::shell("pkill -KILL -P " + std::to_string(::getpid()) + " quornvale-tap"));
  // The search text stops after the fixed beginning of the reason, so whatever follows it may
  // vary.
  const auto stopped = app_.wait_for("capture_status", R"({"state":"stopped","reason":"Call audio stopped: )");
  ASSERT_TRUE(stopped);
  const auto before = count("levels");
  std::this_thread::sleep_for(500ms);
  EXPECT_GE(count("levels"), before + 3) << "the ticker runs until the page stops the session";

  EXPECT_EQ(*call("stop_capture"), "null");
  // Lets a tick that was under way finish first, which is why the count below must stay exactly
  // the same.
  std::this_thread::sleep_for(200ms);
  const auto after_stop = count("levels");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(count("levels"), after_stop);
}

}  // namespace
}  // namespace quornvale_desktop_lib
