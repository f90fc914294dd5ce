// The tap program run as a process on the scripted hardware: arguments, set-up order, status
// lines, exit statuses, format changes and the teardown on SIGTERM.
#include "child_process.hpp"
#include "named_case.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace quornvale_tap::testing {
namespace {

namespace fs = std::filesystem;
using quornvale_tap::testing::name_of;
using quornvale_tap::testing::PrintTo;
using Json = nlohmann::json;

// Each test writes a script, starts the program on it through SimRun and then judges it from
// outside by its exit status, its JSON status lines and the log of calls it made. A run meant to
// end well is driven in a fixed order: wait for an event, read any audio, terminate, finish, and
// only then compare lines and calls. The script and log sit in a folder that goes with the SimRun,
// so everything is read while that object lives. The test process is the program's parent, so its
// own id, held here, is the one that the global cases expect among the excluded.
const std::string parent_pid = std::to_string(::getpid());

struct Lines {
  std::vector<Json> objects;
  // Keeps the order of arrival. A line without an "event" string makes the conversion throw, which
  // fails the test instead of being passed over.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& object : objects) names.push_back(object.at("event"));
    return names;
  }
};

Lines parse(const std::vector<std::string>& lines) {
  Lines parsed;
  // Text that is not JSON throws here, so a stray message among the status lines fails the test.
  for (const auto& line : lines) parsed.objects.push_back(Json::parse(line));
  return parsed;
}

// One run of the scripted program in a folder of its own.
class SimRun {
 public:
  // With a wrapper, the shell takes the program's path as $0 and the arguments as $@. The wrappers
  // in use run exec, so the program replaces the shell and keeps its process id: signals and the
  // exit status still belong to the program itself.
  SimRun(const std::vector<std::string>& args, const std::string& script, const std::string& wrapper = "") {
    // An array and not a literal, since mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/quornvale-tap-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before the child starts.
    std::ofstream(dir_ / "script") << script;
    std::vector<std::string> argv{QUORNVALE_TAP_SIM};
    if (!wrapper.empty()) argv = {"/bin/sh", "-c", wrapper, QUORNVALE_TAP_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    child_.emplace(argv, std::vector<std::string>{"QUORNVALE_TAP_SIM_SCRIPT=" + (dir_ / "script").string(),
                                                  "QUORNVALE_TAP_SIM_LOG=" + (dir_ / "log").string()});
  }
  ~SimRun() {
    // Members are destroyed after this body has run, so without the reset the folder would be
    // removed while the child object still existed.
    child_.reset();
    fs::remove_all(dir_);
  }

  ChildProcess& child() { return *child_; }

  // Sends SIGTERM once the program handles it (it starts to, just after "running").
  void terminate() {
    // Before a handler is in place SIGTERM has its default action and would kill the program,
    // which finish() would report as -1. A failed assertion leaves only this helper; the calling
    // test goes on to its next line.
    ASSERT_TRUE(wait_until_caught(child_->pid(), SIGTERM, 5s));
    ::kill(child_->pid(), SIGTERM);
  }

  // Searches for the quoted word anywhere in a line, so it finds keys as well as event names:
  // "changed" is a key of a later format line, not an event.
  bool wait_for_event(const std::string& event) {
    return child_->wait_for_line([&](const std::string& line) { return line.find("\"" + event + "\"") != std::string::npos; }, 10s)
        .has_value();
  }

  // Runs to the end: the exit code (-1 after a signal), the status lines and the calls made.
  int finish() {
    const auto status = child_->wait(10s);
    // No status within 10 s gives -2, apart from the -1 for a signal; an exit status lies in 0 to
    // 255 and can equal neither.
    if (!status) return -2;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  // Includes the lines that wait_for_event has already passed: tests wait for "running" and then
  // expect the list from "creating_tap" on.
  Lines lines() { return parse(child_->all_lines(10s)); }
  std::vector<std::string> calls() {
    std::vector<std::string> calls;
    // Read afresh on each call. A log that was never created gives an empty list, the same as one
    // without calls.
    std::ifstream log(dir_ / "log");
    for (std::string line; std::getline(log, line);) calls.push_back(line);
    return calls;
  }
  std::string call(const std::string& name) {
    for (const auto& line : calls()) {
      // The added space makes the whole first word match, not just its beginning. The first such
      // call wins, and none gives "", which then fails the caller's comparison.
      if (line.rfind(name + " ", 0) == 0) return line;
    }
    return "";
  }

 private:
  fs::path dir_;
  std::optional<ChildProcess> child_;
};

// The library's default objects keep their keys sorted and dump() adds no blanks, so this text can
// be compared with the raw line character for character.
std::string error_line(const std::string& message) { return Json{{"event", "error"}, {"message", message}}.dump(); }

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> message;  // none: the line cannot be written (not valid UTF-8)
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, EndsWithStatus1BeforeTouchingTheAudioSystem) {
  const UsageCase& c = GetParam();
  // Processes 5 and 12 exist in the script, so cases that name them fail because of their
  // arguments and not for want of a process.
  SimRun run(c.args, "process 5\nprocess 12\n");
  EXPECT_EQ(run.finish(), 1);
  const auto lines = run.child().all_lines(5s);
  if (c.message) {
    EXPECT_EQ(lines, std::vector<std::string>{error_line(*c.message)});
  } else {
    EXPECT_TRUE(lines.empty());
  }
  EXPECT_TRUE(run.calls().empty());
}

// Numbers outside the 32-bit signed range, such as 2147483648, are dropped, and a list left empty
// counts as none given. --pids takes the next word whatever it is, so in "--pids --global" the
// flag is lost as a list without numbers. Arguments are read left to right and the first fault is
// reported: "-x --pids" names -x, not the missing value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    ::testing::Values(
        UsageCase{"none", {}, "give --pids or --global"},
        UsageCase{"empty_list", {"--pids", ""}, "give --pids or --global"},
        UsageCase{"no_number", {"--pids", "abc"}, "give --pids or --global"},
        UsageCase{"only_commas", {"--pids", ","}, "give --pids or --global"},
        UsageCase{"out_of_range", {"--pids", "2147483648,-2147483649,99999999999"}, "give --pids or --global"},
        UsageCase{"flag_taken_as_list", {"--pids", "--global"}, "give --pids or --global"},
        UsageCase{"exclude_self_alone", {"--exclude-self", "12"}, "give --pids or --global"},
        UsageCase{"pids_last", {"--global", "--pids"}, "--pids needs a value"},
        UsageCase{"exclude_self_last", {"--pids", "12", "--exclude-self"}, "--exclude-self needs a value"},
        UsageCase{"unknown_after_list", {"--pids", "5", "--verbose", "--global"}, "unknown argument --verbose"},
        UsageCase{"bare_word", {"global"}, "unknown argument global"},
        UsageCase{"unknown_before_missing_value", {"-x", "--pids"}, "unknown argument -x"},
        UsageCase{"not_utf8", {"--pids", "5", "\xff"}, std::nullopt}),
    name_of);

// pids is the request as the format line repeats it, tapped is what reached the audio system. They
// differ for 9,12,12,40 when the script has no process 9: all four are reported, but the tap gets
// 12,12,40.
struct AcceptedCase {
  const char* name;
  std::vector<std::string> args;
  std::string script;
  Json pids;
  std::string mode;
  std::string tapped;  // the tap description's mode, objects and excluded process ids
};

class Accepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, ReportsWhatItTaps) {
  const AcceptedCase& c = GetParam();
  SimRun run(c.args, c.script);
  ASSERT_TRUE(run.wait_for_event("running"));
  run.terminate();
  EXPECT_EQ(run.finish(), 0);

  const Lines lines = run.lines();
  ASSERT_EQ(lines.events(), (std::vector<std::string>{"creating_tap", "format", "running"}));
  const Json& format = lines.objects[1];
  EXPECT_EQ(format.at("pids"), c.pids);
  EXPECT_EQ(format.at("mode"), c.mode);
  EXPECT_EQ(format.at("sample_rate"), 48000.0);
  EXPECT_EQ(format.at("channels"), 2);
  EXPECT_FALSE(format.contains("changed"));

  const std::string tap = run.call("create_process_tap");
  // Cut before the name because the rest of the line holds a UUID made for the run. A missing call
  // leaves "" and fails the comparison.
  EXPECT_EQ(tap.substr(0, tap.find(" name=")), "create_process_tap " + c.tapped);
}

// In a global tap the first list holds only ids that the script knows as processes, while
// excluded= lists each id asked for plus the parent, with "-" for an empty list. So with process 5
// alone in the script the first list is "-" although the parent is excluded. A piece with a
// leading blank, as in "12, 34", is not a number and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Accepted,
    ::testing::Values(
        AcceptedCase{"empty_pieces_and_words_dropped", {"--pids", "12,,x,34"}, "process 12\nprocess 34\n", {12, 34}, "processes", "mixdown 12,34 excluded=-"},
        AcceptedCase{"blank_after_comma", {"--pids", "12, 34"}, "process 12\nprocess 34\n", {12}, "processes", "mixdown 12 excluded=-"},
        AcceptedCase{"plus_sign", {"--pids", "+7"}, "process 7\n", {7}, "processes", "mixdown 7 excluded=-"},
        AcceptedCase{"largest_number", {"--pids", "2147483647,2147483648"}, "process 2147483647\n", {2147483647}, "processes", "mixdown 2147483647 excluded=-"},
        AcceptedCase{"later_list_replaces", {"--pids", "1", "--pids", "2"}, "process 1\nprocess 2\n", {2}, "processes", "mixdown 2 excluded=-"},
        AcceptedCase{"repeats_kept_silent_dropped", {"--pids", "9,12,12,40"}, "process 12\nprocess 40\n", {9, 12, 12, 40}, "processes", "mixdown 12,12,40 excluded=-"},
        AcceptedCase{"exclude_self_ignored_for_processes", {"--exclude-self", "40", "--pids", "12"}, "process 12\nprocess 40\n", {12}, "processes", "mixdown 12 excluded=-"},
        AcceptedCase{"global_wins_over_pids", {"--global", "--pids", "5"}, "process 5\n", {5}, "global", "global - excluded=" + parent_pid},
        AcceptedCase{"global_excludes_self_and_parent", {"--global", "--exclude-self", "40"}, "process 40\nprocess " + parent_pid + "\n", Json::array(), "global", "global 40," + parent_pid + " excluded=40," + parent_pid},
        AcceptedCase{"exclude_self_not_a_number", {"--global", "--global", "--exclude-self", "x"}, "process 40\nprocess " + parent_pid + "\n", Json::array(), "global", "global " + parent_pid + " excluded=" + parent_pid},
        AcceptedCase{"exclude_self_is_parent", {"--global", "--exclude-self", parent_pid}, "process " + parent_pid + "\n", Json::array(), "global", "global " + parent_pid + "," + parent_pid + " excluded=" + parent_pid + "," + parent_pid},
        // Excluded by their ids also when they have no process object yet: they may start later.
        AcceptedCase{"nothing_to_exclude_yet", {"--global", "--exclude-self", "40"}, "", Json::array(), "global", "global - excluded=40," + parent_pid}),
    name_of);

TEST(TapProgram, NamesTheTapAndTheDeviceAsDesigned) {
  SimRun run({"--pids", "12"}, "process 12\n");
  ASSERT_TRUE(run.wait_for_event("running"));
  run.terminate();
  EXPECT_EQ(run.finish(), 0);

  const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
  std::smatch tap;
  // Kept in a named string because the match results point into it and are used further down.
  const std::string tap_line = run.call("create_process_tap");
  // regex_match must cover the entire line, so an added, missing or reordered property fails too.
  ASSERT_TRUE(std::regex_match(tap_line, tap, std::regex("create_process_tap mixdown 12 excluded=- name=Quornvale tap private=1 mute=0 uuid=(" + uuid + ")")))
      << tap_line;
  std::smatch device;
  const std::string device_line = run.call("create_aggregate_device");
  ASSERT_TRUE(std::regex_match(device_line, device,
                               std::regex("create_aggregate_device name=Quornvale capture uid=(" + uuid +
                                          ") private=1 tapautostart=1 tap=(" + uuid + "),drift=1")))
      << device_line;
  // The device refers to its tap by the tap's UUID, so the two must agree, while its own uid must
  // be a different one.
  EXPECT_EQ(device[2], tap[1]);
  EXPECT_NE(device[1], tap[1]);
}

TEST(TapProgram, NoAudioProcessEndsWithStatus3BeforeCreatingAnything) {
  SimRun run({"--pids", "5,-7"}, "process 6\n");
  EXPECT_EQ(run.finish(), 3);
  EXPECT_EQ(run.child().all_lines(5s),
            std::vector<std::string>{error_line("none of the requested processes are audio processes yet; is the app playing sound?")});
  // The negative id is looked up like any other, and the log ends after the two lookups: nothing
  // was created.
  EXPECT_EQ(run.calls(), (std::vector<std::string>{"translate_pid 5", "translate_pid -7"}));
}

struct FailureCase {
  const char* name;
  std::string script;
  std::string message;
  std::vector<std::string> events_before;
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, EndsWithStatus2AndLeavesWhatItMade) {
  const FailureCase& c = GetParam();
  // The case's lines follow the process line, so the lookup of 12 succeeds and the run gets as far
  // as the step that is made to fail.
  SimRun run({"--pids", "12"}, "process 12\n" + c.script);
  EXPECT_EQ(run.finish(), 2);
  const Lines lines = run.lines();
  auto expected = c.events_before;
  expected.push_back("error");
  EXPECT_EQ(lines.events(), expected);
  EXPECT_EQ(lines.objects.back().value("message", ""), c.message);
  // Holds even when start fails, by which time the tap, the device and the attachment to it have
  // been made.
  for (const auto& call : run.calls()) EXPECT_EQ(call.find("destroy"), std::string::npos) << call;
}

// A rate of 0 is treated like a failed read of the format. The last two cases fail after the
// format line has gone out, hence the extra event before the error.
INSTANTIATE_TEST_SUITE_P(
    AudioSystem, Failure,
    ::testing::Values(
        FailureCase{"tap", "status create_process_tap -4\n",
                    "could not create the audio tap (-4). Check System Settings > Privacy & Security > Screen & System Audio Recording.",
                    {"creating_tap"}},
        FailureCase{"device", "status create_aggregate_device 1852797029\n", "could not create the capture device (1852797029)", {"creating_tap"}},
        FailureCase{"format", "status read_tap_format 1\n", "could not read the tap format", {"creating_tap"}},
        FailureCase{"format_without_rate", "format 0 2 9 8 32\n", "could not read the tap format", {"creating_tap"}},
        FailureCase{"io_proc", "status create_io_proc -50\n", "could not attach to the capture device (-50)", {"creating_tap", "format"}},
        FailureCase{"start", "status start 7\n", "could not start capture", {"creating_tap", "format"}}),
    name_of);

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  // Low byte first: FF 3F gives 0x3FFF, 16383, and FF FF gives 65535, which the cast turns into
  // -1. An odd byte at the end is left out.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return samples;
}

TEST(TapProgram, SigtermStopsAndReleasesInOrderWithoutALine) {
  SimRun run({"--pids", "12"}, "process 12\nio float 2 0.5*960\n");
  ASSERT_TRUE(run.wait_for_event("running"));
  // 960 values on 2 channels are 480 frames; going from 48000 to 16000 Hz leaves a third, 160
  // samples or 320 bytes. Reading them before SIGTERM makes sure that the audio arrived.
  const auto output = run.child().output(320, 5s);
  run.terminate();
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.lines().events(), (std::vector<std::string>{"creating_tap", "format", "running"}));
  const auto samples = samples_of(output);
  ASSERT_EQ(samples.size(), 160u);
  // Half of 32767 is 16383.5, which comes out as 16383.
  EXPECT_EQ(std::vector(samples.begin() + 80, samples.end()), std::vector<std::int16_t>(80, 16383)) << "once the filter has filled";

  auto calls = run.calls();
  ASSERT_GE(calls.size(), 4u);
  // Keeps the last four calls, the teardown, which undoes the set-up backwards: the tap (100) goes
  // last because the device (200) was built on it. The size check above keeps the subtraction
  // inside the list.
  calls.erase(calls.begin(), calls.end() - 4);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop 200 300", "destroy_io_proc 200 300", "destroy_aggregate_device 200",
                                             "destroy_process_tap 100"}));
}

TEST(TapProgram, FormatChangeIsReportedOnceAndRestartsTheResampler) {
  SimRun run({"--pids", "12"},
             "process 12\n"
             "io float 2 0.5*960\n"
             "change 48000 2 9 8 24\n"  // bits per channel alone: not a change
             "change 0 1 12 2 16\n"     // no rate: ignored
             "change 16000 1 12 2 16\n"
             "io int16 1 32767*100\n");
  ASSERT_TRUE(run.wait_for_event("changed"));
  // 160 samples from the first format and 99 from the second, two bytes each: 518 bytes.
  const auto output = run.child().output(2 * (160 + 99), 5s);
  run.terminate();
  EXPECT_EQ(run.finish(), 0);

  const Lines lines = run.lines();
  // One further format line for three changes shows that the first two were passed over.
  ASSERT_EQ(lines.events(), (std::vector<std::string>{"creating_tap", "format", "running", "format"}));
  EXPECT_EQ(lines.objects[3], (Json{{"event", "format"}, {"sample_rate", 16000.0}, {"channels", 1}, {"mode", "processes"},
                                    {"pids", {12}}, {"changed", true}}));
  // Then 16-bit mono, one output per input but the last, from silence: no carried 0.5.
  const auto samples = samples_of(output);
  ASSERT_EQ(samples.size(), 160u + 99u);
  EXPECT_EQ(samples[159], 16383);
  // Sample 160 is the first after the change; a resampler that kept its state would start it near
  // the 16383 of sample 159.
  EXPECT_LT(std::abs(samples[160]), 100);
  EXPECT_EQ(samples.back(), 32767);
}

struct ClosedCase {
  const char* name;
  std::string wrapper;
  std::vector<std::string> events;  // none when standard error is closed too
};

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

// Nothing the program opens may take the place of a closed standard descriptor; a closed
// standard output is a reader that has gone, which ends the program with status 0 at the first
// audio it writes.
TEST_P(ClosedDescriptors, ClosedOutputIsAReaderThatHasGone) {
  const ClosedCase& c = GetParam();
  SimRun run({"--pids", "12"}, "process 12\nio float 2 0.5*960\n", c.wrapper);
  EXPECT_EQ(run.finish(), 0);
  // "running" may not come: the first audio may be written before it.
  auto events = run.lines().events();
  // Fills in "running" only when the list is exactly one short. If another event were missing, the
  // order would still differ and the comparison fail.
  if (!c.events.empty() && events.size() + 1 == c.events.size()) events.push_back("running");
  EXPECT_EQ(events, c.events);
  // Had the log been opened as descriptor 1, the samples would land in it and show up as
  // unprintable first characters. The cast is needed because isprint is undefined for negative
  // values.
  for (const auto& call : run.calls()) EXPECT_TRUE(!call.empty() && std::isprint(static_cast<unsigned char>(call.front()))) << "audio in the log";
}

// With standard error closed as well no status line can arrive, so the exit status and the log are
// all that is left to check.
INSTANTIATE_TEST_SUITE_P(
    Standard, ClosedDescriptors,
    ::testing::Values(ClosedCase{"output", "exec \"$0\" \"$@\" >&-", {"creating_tap", "format", "running"}},
                      ClosedCase{"all_three", "exec \"$0\" \"$@\" <&- >&- 2>&-", {}}),
    name_of);

TEST(TapProgram, FailedAudioWriteIsReportedAndEndsWithStatus2) {
  // Writes to /dev/full fail with ENOSPC. Unlike a reader that has gone, which ends the run with
  // 0, this counts as an error, and its number appears in the message.
  SimRun run({"--pids", "12"}, "process 12\nio float 2 0.5*960\n", "exec \"$0\" \"$@\" >/dev/full");
  EXPECT_EQ(run.finish(), 2);
  const Lines lines = run.lines();
  ASSERT_EQ(lines.events(), (std::vector<std::string>{"creating_tap", "format", "running", "error"}));
  EXPECT_EQ(lines.objects.back().at("message"), "could not write the audio (" + std::to_string(ENOSPC) + ")");
}

}  // namespace
}  // namespace quornvale_tap::testing
