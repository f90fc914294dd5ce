/*
 * Runs SidecarSource against shell scripts that play the tap program and checks what it reports.
 * script() writes the program, start() spawns it and returns once it has said "running" or the
 * start has failed, and the test then looks at the events, frames, level, log and process table.
 * Status lines travel over the child's standard error and samples over its standard output, with a
 * reader thread for each. A source is dropped before the fixture is torn down, since TearDown()
 * expects both readers to end. HelperLine::parse() is tested by itself, without a process.
 */
#include "capture/open.hpp"
#include "capture/sidecar.hpp"
#include "log.hpp"
#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

namespace quornvale_core::capture::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session::SourceEvent;
using types::Channel;
using types::Frame;
namespace net = boost::asio;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Kept apart from the advice because an exit status goes between the two: "The audio helper did
// not start (exit signal: 9 (SIGKILL)). Check ...".
constexpr const char* kDidNotStart = "The audio helper did not start";
constexpr const char* kAdvice =
    ". Check System Settings > Privacy & Security > Screen & System Audio Recording, and make sure Quornvale is "
    "allowed.";

// Polls `done` until it holds or `limit` passes; true when it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once and once more after the
  // last sleep. It is not called again after it has held, which next_event() needs because its
  // condition takes an event out of the channel.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// True once `pid` is neither running nor waiting to be reaped by this process; never for the -1 of
// a child that wrote no pid, which waitpid would take for any child.
bool reaped(pid_t pid) {
  errno = 0;
  // ECHILD says that the process is no child of ours to wait for, ESRCH that no process has the
  // id. For a running child waitpid() gives 0. An exited child that nobody has waited for gives
  // its id and is reaped by this very call, so the answer is false once and true the next time;
  // polling with this function would hide a missing wait.
  return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && ::kill(pid, 0) == -1 && errno == ESRCH;
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and the read; its name then cannot be read and is left
    // out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Linux keeps at most 15 characters of a thread's name, so a longer one would not be found here.
bool has_thread(const std::string& name) {
  const auto names = thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Stand-ins for the tap program: shell scripts that print chosen status lines, write chosen
// samples and exit as told. Each one writes its process id to "pid" in the test's folder first;
// `say` writes a status line.
class SidecarTest : public ::testing::Test {
 protected:
  SidecarTest() {
    std::tie(frames_tx_, frames_rx_) = runtime::bounded<Frame>(512);
    std::tie(events_tx_, events_rx_) = runtime::unbounded<SourceEvent>();
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-sidecar-XXXXXX").string();
    // mkdtemp() writes the name it chose over the X's in place, so `pattern` holds the real folder
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Records come out as logger name, bar, text. logged() builds its wanted string the same way,
    // so the two have to change together.
    log_->set_pattern("%n|%v");
    log::add_sink(log_);
  }

  // The readers write to the log, so the sink stays until they have ended. The log outlives the
  // test, which is why the sink has to be taken out again.
  void TearDown() override {
    // Every child is gone by now, so the readers end; none outlives the test.
    EXPECT_TRUE(eventually([] { return !has_thread("tap-stderr") && !has_thread("tap-stdout"); }));
    log::remove_sink(log_);
    fs::remove_all(dir_);
  }

  fs::path script(std::string_view body) {
    const fs::path path = dir_ / "tap";
    // $$ stays the same when the body ends in `exec sleep 30`, so the file names the very process
    // that the source kills. Without exec, the sleep would be a separate process that keeps the
    // pipes open after the shell's death, and the readers would wait for it. The stream is a
    // temporary and closes at the end of the statement, before the script is made executable and
    // run.
    std::ofstream(path) << "#!/bin/sh\nD='" << dir_.string() << "'\necho $$ > \"$D/pid\"\n"
                        << "say() { printf '%s\\n' \"$1\" >&2; }\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Blocks the test thread until the start has succeeded or failed. The sinks are built from
  // senders that the fixture keeps, so one test can start several sources in turn on the same
  // channels.
  Result<std::unique_ptr<SidecarSource>> start(std::string_view body, Waits waits,
                                               std::optional<std::vector<std::uint32_t>> pids = std::nullopt) {
    return testing::block_on(rt_, SidecarSource::spawn(script(body), pids, FrameSink(frames_tx_), meter_,
                                                       StatusSink(events_tx_, Channel::remote), waits));
  }

  pid_t child_pid() {
    std::ifstream file(dir_ / "pid");
    // Stays -1 when the file is missing or empty, and reaped() then answers false.
    pid_t pid = -1;
    file >> pid;
    return pid;
  }

  std::optional<SourceEvent> next_event() {
    std::optional<SourceEvent> event;
    // Stops at the first event, so exactly one is taken; after the 10 s limit the result is empty.
    eventually([&] { return (event = events_rx_.try_recv()).has_value(); });
    return event;
  }

  // The audio reader's report once the child's standard output has closed.
  void expect_stream_end() {
    EXPECT_EQ(next_event(), (SourceEvent{SourceEvent::Ended{Channel::remote, "the audio helper exited"}}));
  }

  // Whether a record of the source's target reads exactly `text`.
  bool logged(const std::string& text) {
    // Just the newest 64 records are kept. The line end in `wanted` is the one that the sink's
    // formatter adds.
    const auto records = log_->last_formatted();
    const std::string wanted = std::string(kLogTarget) + "|" + text + "\n";
    return std::find(records.begin(), records.end(), wanted) != records.end();
  }

  runtime::Runtime rt_{1, 1};
  fs::path dir_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  Meter meter_;
  runtime::Sender<Frame> frames_tx_;
  runtime::Receiver<Frame> frames_rx_;
  runtime::Sender<SourceEvent> events_tx_;
  runtime::Receiver<SourceEvent> events_rx_;
};

TEST(HelperLine, ReadsOnlyObjectsWithATextEvent) {
  struct Case {
    std::string_view line;
    std::optional<HelperLine> expected;
  };
  const Case cases[] = {
      {R"({"event":"running"})", HelperLine{"running", ""}},
      {R"( {"event":"error","message":"parent exited"} )", HelperLine{"error", "parent exited"}},
      {R"({"event":"err\u006fr","message":"a \"b\"\n"})", HelperLine{"error", "a \"b\"\n"}},
      {R"({"event":"running","extra":[1,2]})", HelperLine{"running", ""}},
      {R"({"event":"running","sample_rate":1e999,"pids":[-1e999]})", HelperLine{"running", ""}},
      {R"({"event":1e999})", std::nullopt},
      {R"({"sample_rate":48000.0,"channels":2,"mode":"global","pids":[],"changed":true,"event":"format"})",
       HelperLine{"format", ""}},
      // Keys inside other values are not the line's own.
      {R"({"event":"running","extra":{"event":7,"message":null}})", HelperLine{"running", ""}},
      {R"({"extra":{"event":"running"}})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
      {"tap starting", std::nullopt},
      {"", std::nullopt},
      {R"(["event","running"])", std::nullopt},
      {R"("running")", std::nullopt},
      {R"({"event":5})", std::nullopt},
      {R"({"event":["running"]})", std::nullopt},
      {R"({"event":"error","message":null})", std::nullopt},
      {R"({"event":"error","message":{"text":"x"}})", std::nullopt},
      {R"({"event":"running","event":"error"})", std::nullopt},
      {R"({"event":"error","message":"a","message":"b"})", std::nullopt},
      {R"({"event":"running","pids":[],"pids":[1]})", std::nullopt},
      {R"({"event":"running"} {"event":"error"})", std::nullopt},
      {R"({"event":"running")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperLine::parse(c.line), c.expected) << c.line;
  }
}

TEST_F(SidecarTest, PassesTheProcessListAndItsOwnIdAndLabelsTheSource) {
  struct Case {
    std::optional<std::vector<std::uint32_t>> pids;
    std::vector<std::string> args;
    std::string label;
  };
  const std::string self = std::to_string(::getpid());
  // The label counts the entries of the list, not different processes: 5 twice is passed on as
  // "5,5" and called 2 processes.
  const Case cases[] = {
      {std::vector<std::uint32_t>{4121, 4133}, {"--pids", "4121,4133", "--exclude-self", self}, "app audio (2 processes)"},
      {std::nullopt, {"--global", "--exclude-self", self}, "all system audio"},
      {std::vector<std::uint32_t>{7}, {"--pids", "7", "--exclude-self", self}, "app audio (1 processes)"},
      {std::vector<std::uint32_t>{5, 5}, {"--pids", "5,5", "--exclude-self", self}, "app audio (2 processes)"},
  };
  for (const auto& c : cases) {
    // The arguments are written before "running", so the file is complete once start() has
    // returned.
    auto source = start(R"(for a in "$@"; do printf '%s\n' "$a"; done > "$D/args"
say '{"event":"running"}'
exec sleep 30)",
                        Waits{}, c.pids);
    ASSERT_TRUE(source.ok()) << source.error().chain();
    std::ifstream file(dir_ / "args");
    std::vector<std::string> args;
    for (std::string arg; std::getline(file, arg);) args.push_back(arg);
    EXPECT_EQ(args, c.args);
    EXPECT_EQ((*source)->describe(), c.label);
    EXPECT_EQ(next_event(), (SourceEvent{SourceEvent::Ready{Channel::remote, c.label}}));
    // The stream's end is read here, so that the next case does not find this source's last event
    // in front of its own Ready.
    source->reset();
    expect_stream_end();
  }
}

TEST_F(SidecarTest, TheChildGetsTheNullDeviceAsInputAndNoOtherDescriptorOfOurs) {
  // Without O_CLOEXEC an ordinary fork and exec would hand this descriptor on. It stays open until
  // the start is over, and the script looks for the same number among its own descriptors.
  const int inheritable = ::open("/dev/zero", O_RDONLY);  // without O_CLOEXEC
  ASSERT_GE(inheritable, 0);
  auto source = start("readlink /proc/$$/fd/0 > \"$D/stdin\"\n"
                      "if [ -e /proc/$$/fd/" + std::to_string(inheritable) + " ]; then touch \"$D/leaked\"; fi\n"
                      "say '{\"event\":\"running\"}'; exec sleep 30",
                      {});
  ::close(inheritable);
  ASSERT_TRUE(source.ok()) << source.error().chain();
  std::string stdin_target;
  std::getline(std::ifstream(dir_ / "stdin"), stdin_target);
  EXPECT_EQ(stdin_target, "/dev/null");
  EXPECT_FALSE(fs::exists(dir_ / "leaked"));
}

TEST_F(SidecarTest, StartsOnlyWhenTheProgramReportsRunningInTime) {
  struct Case {
    const char* name;
    std::string body;
    // The first wait runs from the start, the second from the latest creating_tap. With {300ms,
    // 2s} two pauses of 1.2 s pass, although together they take 2.4 s. A format line or an unknown
    // line does not bring in the second wait: with {300ms, 60s} those cases fail after 300 ms.
    Waits waits;
    std::optional<std::string> error;  // none: the start succeeds
  };
  // This is the text for a program that is still running when the wait is over or its status
  // stream ends; the exit cases put the exit status in the middle.
  const std::string did_not_start = std::string(kDidNotStart) + kAdvice;
  const Case cases[] = {
      {"running after creating_tap, past the first wait",
       "say '{\"event\":\"creating_tap\"}'; sleep 1; say '{\"event\":\"running\"}'; exec sleep 30", {300ms, 3s},
       std::nullopt},
      {"every creating_tap gives a fresh wait",
       "say '{\"event\":\"creating_tap\"}'; sleep 1.2; say '{\"event\":\"creating_tap\"}'; sleep 1.2\n"
       "say '{\"event\":\"running\"}'; exec sleep 30",
       {300ms, 2s}, std::nullopt},
      {"running with other keys", "say '{\"event\":\"running\",\"extra\":[1,2]}'; exec sleep 30", {5s, 5s},
       std::nullopt},
      {"format, then silence", "say '{\"event\":\"format\",\"sample_rate\":48000.0}'; exec sleep 30", {300ms, 60s},
       did_not_start},
      {"creating_tap, then silence", "say '{\"event\":\"creating_tap\"}'; exec sleep 30", {300ms, 600ms},
       did_not_start},
      {"lines that are not status lines",
       "say 'tap starting'; say '{\"message\":\"x\"}'; say '{\"event\":\"running\",\"event\":\"running\"}'\n"
       "say '{\"event\":[\"running\"]}'; exec sleep 30",
       {300ms, 60s}, did_not_start},
      // One write, so that the child is still running when the reader stops reading.
      {"a line that is not UTF-8 ends the status stream",
       "printf '\\377\\n{\"event\":\"running\"}\\n' >&2; exec sleep 30", {2s, 2s}, did_not_start},
      {"error before running",
       "say '{\"event\":\"error\",\"message\":\"none of the requested processes are audio processes yet; is the "
       "app playing sound?\"}'; exec sleep 30",
       {5s, 5s}, "none of the requested processes are audio processes yet; is the app playing sound?"},
      {"error without a message", "say '{\"event\":\"error\"}'; exec sleep 30", {5s, 5s}, ""},
      // A grandchild keeps the pipes open a little, so the exit is visible when they close.
      {"exit 3 without a line", "sleep 0.5 & exit 3", {10s, 10s},
       std::string(kDidNotStart) + " (exit exit status: 3)" + kAdvice},
      {"killed by a signal", "sleep 0.5 & kill -9 $$", {10s, 10s},
       std::string(kDidNotStart) + " (exit signal: 9 (SIGKILL))" + kAdvice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = start(c.body, c.waits);
    const pid_t pid = child_pid();
    if (!c.error) {
      ASSERT_TRUE(source.ok()) << source.error().chain();
      EXPECT_EQ(next_event(), (SourceEvent{SourceEvent::Ready{Channel::remote, "all system audio"}}));
      source->reset();
    } else {
      ASSERT_FALSE(source.ok());
      // A message from the program is the whole error, without the advice around it.
      EXPECT_EQ(source.error().message(), *c.error);
    }
    // The child is gone before the start returns or the drop ends; a failed start reports nothing.
    EXPECT_TRUE(reaped(pid));
    // After a failed start this also shows that no Ready was sent, since Ended is the first event
    // read.
    expect_stream_end();
  }
}

TEST_F(SidecarTest, WaitsForTheProgramWithoutHoldingTheRuntimesOneWorker) {
  // The program answers after a second; another task on the runtime's only worker ends meanwhile.
  auto starting = testing::start_task(
      rt_, SidecarSource::spawn(script("sleep 1; say '{\"event\":\"running\"}'; exec sleep 30"), std::nullopt,
                                FrameSink(frames_tx_), meter_, StatusSink(events_tx_, Channel::remote)));
  // Were the worker blocked in the start, this task could run only after the script's one-second
  // sleep, past the 500 ms allowed. The check after it makes sure that the start had not simply
  // finished early.
  auto other = testing::start_task(rt_, []() -> net::awaitable<bool> { co_return true; }());
  EXPECT_EQ(other.wait_for(500ms), std::future_status::ready);
  EXPECT_EQ(starting.wait_for(0s), std::future_status::timeout) << "the start was still waiting";
  auto source = std::move(*starting.get());
  ASSERT_TRUE(source.ok()) << source.error().chain();
}

TEST_F(SidecarTest, LogsEveryStatusLineWithoutItsLineEnd) {
  // "running" comes last, so once start() returns the reader has been through the other lines and
  // the log can be checked without polling. The last line ends in \r\n, and neither character may
  // be in the record. Lines that parse() rejects are logged too.
  auto source = start(R"(say 'tap starting'; say '{"message":"x"}'; printf '{"event":"running"}\r\n' >&2
exec sleep 30)",
                      {});
  ASSERT_TRUE(source.ok()) << source.error().chain();
  EXPECT_TRUE(logged("tap: tap starting"));
  EXPECT_TRUE(logged(R"(tap: {"message":"x"})"));
  EXPECT_TRUE(logged(R"(tap: {"event":"running"})"));
}

TEST_F(SidecarTest, TurnsEveryWhole640ByteBlockIntoOneFrame) {
  // 320 samples of ±2048 (level 4 × 2048 / 32767), then 360 bytes that never make a block. The
  // bytes come in two writes that split the block, part of them before "running".
  std::vector<std::int16_t> expected(320);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i % 2 == 0 ? 2048 : -2048;
  {
    std::ofstream raw(dir_ / "audio.raw", std::ios::binary);
    for (const std::int16_t s : expected) raw.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
    // Were these bytes ever put into a frame, they would give samples of 0x7f7f = 32639, far from
    // the ±2048 expected.
    raw << std::string(360, '\x7f');
  }
  // 300 bytes go out before "running" and the other 700 after it, so the first block has to be put
  // together from 300 + 340 bytes.
  auto source = start(R"(head -c 300 "$D/audio.raw"; say '{"event":"running"}'; sleep 0.2
tail -c +301 "$D/audio.raw"; exit 0)",
                      {});
  ASSERT_TRUE(source.ok()) << source.error().chain();
  EXPECT_EQ(next_event(), (SourceEvent{SourceEvent::Ready{Channel::remote, "all system audio"}}));
  // The end is reported after the last frame has been queued, so the frames below are read without
  // waiting. The second read is empty because 360 bytes were left over.
  expect_stream_end();
  EXPECT_TRUE(logged("tap: audio stream ended"));

  const auto frame = frames_rx_.try_recv();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->channel, Channel::remote);
  EXPECT_EQ(frame->samples, expected);
  EXPECT_EQ(frames_rx_.try_recv(), std::nullopt);
}

TEST_F(SidecarTest, TheLevelFollowsTheSamplesAndFallsToZeroWhenTheyStop) {
  // Blocks of ±2048 (level 4 × 2048 / 32767) every 20 ms, a pause of the kind the tap program
  // makes while no stream plays, the blocks again, then the end of the stream.
  {
    std::ofstream raw(dir_ / "block.raw", std::ios::binary);
    // Low byte first, 00 08 is 0x0800 = 2048 and 00 f8 is 0xf800 = -2048. 320 samples fill one
    // 640-byte block.
    for (int i = 0; i < 320; ++i) raw.put(0).put(static_cast<char>(i % 2 == 0 ? 0x08 : 0xf8));
  }
  // 25 blocks with 20 ms between them last at least half a second. The file "paused" marks the
  // start of the silence, so the test does not have to guess when it begins.
  auto source = start(R"(say '{"event":"running"}'
play() { i=0; while [ $i -lt 25 ]; do cat "$D/block.raw"; sleep 0.02; i=$((i+1)); done; }
play; touch "$D/paused"; sleep 1.5; play; exit 0)",
                      {});
  ASSERT_TRUE(source.ok()) << source.error().chain();
  EXPECT_EQ(next_event(), (SourceEvent{SourceEvent::Ready{Channel::remote, "all system audio"}}));
  const float loud = 4.0f * 2048.0f / 32767.0f;
  const auto shows_loud = [&] { return std::abs(meter_.get() - loud) < 1e-6f; };
  const auto shows_zero = [&] { return meter_.get() == 0.0f; };
  EXPECT_TRUE(eventually(shows_loud));

  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "paused"); }));
  // 500 ms is well inside the pause of 1.5 s, so the zero has to come from the lack of samples and
  // not from the end of the stream.
  EXPECT_TRUE(eventually(shows_zero, 500ms)) << "level " << meter_.get() << " after the samples stopped";
  EXPECT_TRUE(eventually(shows_loud)) << "no level once the samples came back";

  expect_stream_end();
  // Checked without polling: the level is back at zero before the end is reported.
  EXPECT_EQ(meter_.get(), 0.0f);
}

TEST_F(SidecarTest, AnErrorAfterRunningEndsTheSourceWithItsMessage) {
  // The sleep puts the error after the start has succeeded, so it arrives as an Ended event and
  // not as a failed start.
  auto source = start(R"(say '{"event":"running"}'; sleep 0.2; say '{"event":"error","message":"parent exited"}'
exit 0)",
                      {});
  ASSERT_TRUE(source.ok()) << source.error().chain();
  EXPECT_EQ(next_event(), (SourceEvent{SourceEvent::Ready{Channel::remote, "all system audio"}}));
  // The two reports come from two threads, in either order.
  const auto first = next_event();
  const auto second = next_event();
  ASSERT_TRUE(first && second);
  EXPECT_THAT((std::vector<SourceEvent>{*first, *second}),
              UnorderedElementsAre(SourceEvent{SourceEvent::Ended{Channel::remote, "parent exited"}},
                                   SourceEvent{SourceEvent::Ended{Channel::remote, "the audio helper exited"}}));
}

TEST_F(SidecarTest, DroppingKillsAndReapsTheChildAndItsNamedReadersEnd) {
  auto source = start(R"(say '{"event":"running"}'; exec sleep 30)", {});
  ASSERT_TRUE(source.ok()) << source.error().chain();
  const pid_t pid = child_pid();
  EXPECT_TRUE(has_thread("tap-stderr"));
  EXPECT_TRUE(has_thread("tap-stdout"));
  // Signal 0 sends nothing and just asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);

  source->reset();
  // Asked once, without polling, because the drop itself has to kill the child and wait for it.
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(next_event(), (SourceEvent{SourceEvent::Ready{Channel::remote, "all system audio"}}));
  expect_stream_end();
}

TEST_F(SidecarTest, OpeningFailsWhenTheProgramIsMissingOrCannotRun) {
  // A file made by a stream has no execute permission, so running it fails with "Permission
  // denied".
  const fs::path not_executable = dir_ / "plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  struct Case {
    std::optional<fs::path> program;
    std::string message;
    std::string cause;
  };
  const Case cases[] = {
      {std::nullopt, "The audio helper is missing from this build.", ""},
      {dir_ / "absent", "start audio helper at " + (dir_ / "absent").string(), "No such file or directory"},
      {not_executable, "start audio helper at " + not_executable.string(), "Permission denied"},
  };
  for (const auto& c : cases) {
    auto source = testing::block_on(
        rt_, open_remote(std::nullopt, c.program, FrameSink(frames_tx_), meter_, StatusSink(events_tx_, Channel::remote)));
    ASSERT_FALSE(source.ok());
    // message() is the outermost text, while the system's reason appears in chain().
    EXPECT_EQ(source.error().message(), c.message);
    EXPECT_THAT(source.error().chain(), HasSubstr(c.cause));
  }
  // A program that could not be run has no streams to read, so neither Ready nor Ended is
  // reported.
  EXPECT_EQ(events_rx_.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace quornvale_core::capture::sidecar
