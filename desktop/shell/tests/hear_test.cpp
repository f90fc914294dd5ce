// The hearing check against the headless audio server and the real tap program beside this test
// program: tones on the virtual microphone and on the null sink, read back from the record file.
#include "audio_server_support.hpp"
#include "env_support.hpp"
#include "fake_app.hpp"
#include "hear.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using testing::RecordingApp;

// Runs checks on a runtime of their own while the test's thread plays tones, emits events or
// waits. GoogleTest builds a new fixture for each test, so each has its own home folder and finds
// only its own record files there.
class Hear : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* fifo = std::getenv("QUORNVALE_VIRTUAL_MIC_FIFO");
    // Comes before fifo_ is assigned, since a string cannot be built from a null pointer. A fatal
    // failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(fifo && std::getenv("PULSE_SERVER")) << "no audio server: eval \"$(scripts/audio-server.sh start)\"";
    fifo_ = fifo;
    env_.set("HOME", home_.path().string());
  }

  // TearDown runs before the fixture's members are destroyed, so the runtime still has its threads
  // during this pause.
  void TearDown() override { std::this_thread::sleep_for(100ms); }

  // The promise is shared with the task, which may end after a failed test has moved on.
  std::future<void> start_check(std::uint64_t seconds) {
    auto done = std::make_shared<std::promise<void>>();
    // The handler drops the exception, so a ready future says only that the check ended, well or
    // not; the outcome has to be read from the record file.
    net::co_spawn(runtime_.executor(), hear(app_, state_, seconds), [done](std::exception_ptr) { done->set_value(); });
    return done->get_future();
  }

  // On a timeout the ASSERT leaves only this helper: the failure is noted and the test body goes
  // on.
  void run_check(std::uint64_t seconds) { ASSERT_EQ(start_check(seconds).wait_for(60s), std::future_status::ready); }

  fs::path log_dir() const { return home_.path() / "Library" / "Logs" / "Quornvale"; }

  // Picks the records out by their prefix, as other logs may share the folder, and sorts them
  // because a directory is listed in no set order. A log folder that does not exist makes the
  // iterator throw.
  std::vector<fs::path> record_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(log_dir())) {
      if (entry.path().filename().string().starts_with("hear-")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Parsing throws on a line that is not whole JSON, so this also checks that each line was
  // written completely.
  static std::vector<std::string> events_of(const std::vector<std::string>& lines) {
    std::vector<std::string> events;
    for (const auto& line : lines) events.push_back(Json::parse(line)["event"]);
    return events;
  }

  std::string fifo_;
  testing::TempDir home_;
  testing::ScopedEnv env_;
  RecordingApp app_;
  AppState state_;
  // Members are destroyed in reverse order. Declared last, the runtime goes first, while the app
  // and the state that its tasks work on still exist.
  quornvale_core::runtime::Runtime runtime_{4, 2};
};

TEST_F(Hear, OneSecondRecordsTwoLevelsAndThePeaksOfBothPaths) {
  quornvale_core::testing::ToneWriter mic(fifo_, 440);
  quornvale_core::testing::SinkTone call_audio(660);
  // The check lasts one second, so the tone must already be playing or its peak could stay at
  // zero.
  ASSERT_TRUE(call_audio.wait_until_playing());
  run_check(1);

  const auto files = record_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().ends_with(".jsonl"));
  const auto lines = lines_of(files[0]);
  const auto events = events_of(lines);
  // Fatal, because lines[0] and lines[1] are read by index below.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(lines[0], R"({"event":"start","ms":0,"seconds":1})");
  // Levels come every half second, so one second gives two.
  EXPECT_EQ(std::count(events.begin(), events.end(), "levels"), 2);
  EXPECT_EQ(events.back(), "done");
  // Keys in ascending byte order, whatever order the payload had.
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"data":{"state":"starting"},"event":"capture_status","ms":)" +
                                                      std::to_string(Json::parse(lines[1])["ms"].get<int>()) + "}"),
            lines.end())
      << lines[1];
  for (const auto& line : lines) {
    const auto record = Json::parse(line);
    if (record["event"] == "sources") {
      // Compares the raw text, since a parsed object sorts its keys and could not show the order
      // in which they were written.
      EXPECT_EQ(line.find(R"({"event":"sources","mic":")"), 0u) << line;
      EXPECT_EQ(record["remote"], "all system audio");
    }
    if (record["event"] == "capture_status" && record["data"]["state"] == "running") {
      EXPECT_EQ(line.find(R"({"data":{"mic":)"), 0u) << line;
    }
  }
  const auto levels = std::find(events.begin(), events.end(), "levels") - events.begin();
  EXPECT_EQ(lines[levels].find(R"({"event":"levels","mic":)"), 0u);
  const auto done = Json::parse(lines.back());
  EXPECT_GT(done["mic_peak"].get<double>(), 0.0) << lines.back();
  EXPECT_GT(done["remote_peak"].get<double>(), 0.0) << lines.back();
  // A finished check must leave nothing behind: no listener on the app and no session in the
  // state.
  EXPECT_EQ(app_.listener_count(), 0u);
  std::lock_guard lock(state_.session_mutex);
  EXPECT_FALSE(state_.current_session);
}

TEST_F(Hear, TheCallAudioLevelFallsToZeroOnceTheCallsAudioStops) {
  // Held by pointer so that the tone can be ended in the middle of the check.
  auto call_audio = std::make_unique<quornvale_core::testing::SinkTone>(660);
  ASSERT_TRUE(call_audio->wait_until_playing());
  const auto started = std::chrono::steady_clock::now();
  auto done = start_check(6);
  const auto deadline = started + 20s;
  // Waits until the tone first shows on the meter, so the time it takes capture to start does not
  // count. If it never shows, the loop ends at the deadline and the count of heard levels fails
  // below.
  while (state_.remote_meter.get() == 0.0f && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Heard for two of the check's ticks, then the player goes, as a meeting application's does when
  // the call ends; the check runs on.
  std::this_thread::sleep_for(1200ms);
  call_audio.reset();
  // Taken after the player is gone, so no sound is played past this time.
  const auto stopped_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);

  // The check's clock starts after `started`, so its "ms" reads early, never late.
  int heard = 0;
  int after = 0;
  for (const auto& line : lines_of(record_files().at(0))) {
    const auto record = Json::parse(line);
    if (record["event"] != "levels") continue;
    const auto ms = record["ms"].get<std::int64_t>();
    if (ms < stopped_ms && record["remote"].get<double>() > 0.0) ++heard;
    // Allows half a second for sound already on its way. With a stop at 2000 ms, a level at 1900
    // may count as heard, one at 2300 is passed over, and one at 2500 must be exactly zero.
    if (ms < stopped_ms + 500) continue;
    ++after;
    EXPECT_EQ(record["remote"].get<double>(), 0.0) << line << " (the tone stopped at " << stopped_ms << " ms)";
  }
  // Without these counts, a record with no levels on either side of the stop would pass.
  EXPECT_GT(heard, 0) << "the tone was never heard";
  EXPECT_GT(after, 0) << "no levels after the tone stopped (at " << stopped_ms << " ms)";
}

TEST_F(Hear, ZeroSecondsWritesNoLevelsAndZeroPeaks) {
  run_check(0);
  const auto lines = lines_of(record_files().at(0));
  const auto events = events_of(lines);
  EXPECT_EQ(std::count(events.begin(), events.end(), "levels"), 0);
  // Even a check of no length gets as far as naming its sources.
  EXPECT_NE(std::find(events.begin(), events.end(), "sources"), events.end());
  const auto& done = lines.back();
  // Matches the text, because once parsed 0 and 0.0 would compare equal. The closing brace after
  // remote_peak shows that it is the last key.
  EXPECT_NE(done.find(R"("mic_peak":0.0,)"), std::string::npos) << done;
  EXPECT_NE(done.find(R"("remote_peak":0.0})"), std::string::npos) << done;
}

TEST_F(Hear, PayloadsThatAreNotJsonAreRecordedAsText) {
  auto done = start_check(1);
  // Emitting only once capture runs makes sure that the check is already listening.
  ASSERT_TRUE(app_.wait_for("capture_status", "running"));
  app_.emit("capture_status", "{not json");
  app_.emit("transcript", R"({"kind":"connected"})");
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  const auto lines = lines_of(record_files().at(0));
  // Text that does not parse is kept as a JSON string, while the valid payload below goes in as an
  // object. Only the start of the line is compared, as the time that follows varies.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with(R"({"data":"{not json","event":"capture_status")"); }),
            lines.end());
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with(R"({"data":{"kind":"connected"},"event":"transcript")"); }),
            lines.end());
}

TEST_F(Hear, TwoChecksInOneSecondKeepBothFiles) {
  // Started back to back, the two checks normally fall within the same second, where names made
  // from the time alone would collide.
  auto first = start_check(0);
  auto second = start_check(0);
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  const auto files = record_files();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    // Each file must open with its own start and close with its own done, so neither check has
    // overwritten the other's record.
    const auto events = events_of(lines_of(file));
    EXPECT_EQ(events.front(), "start") << file;
    EXPECT_EQ(events.back(), "done") << file;
  }
}

}  // namespace
}  // namespace quornvale_desktop_lib
