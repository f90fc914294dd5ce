// The quornvale-devservice program itself, started as a user starts it: many speech-to-text
// streams at once, too few descriptors, its data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "audio_fixture.hpp"
#include "http_client.hpp"
#include "ids.hpp"
#include "service_process.hpp"
#include "raw_stream.hpp"

namespace quornvale_devservice {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace fs = std::filesystem;

const fs::path kProgram = QUORNVALE_DEVSERVICE_PROGRAM;

TEST(Program, ManySphinxStreamsOpenedAtOnceLeaveTheServiceAnswering) {
  ServiceProcess service(kProgram, {"--stt-engine", "sphinx"});
  ASSERT_TRUE(service.ready()) << service.log();
  const auto token = signed_in(service.port(), "ada@example.com");
  std::vector<std::string> keys;
  for (int i = 0; i < 6; ++i) {
    const auto call = new_call(service.port(), token);
    keys.push_back(api(service.port(), "POST", "/api/quorn/stt/token", token, {{"call_id", call}})["key"]);
  }
  // A second of sound on the call's side of each stream.
  const auto audio = chunks(stereo(silence(1.0), then(tone(0.8), silence(0.2))));

  for (int round = 0; round < 3; ++round) {
    // Every upgrade request is out before the first reply is read.
    std::vector<std::unique_ptr<RawStream>> streams;
    for (int i = 0; i < 12; ++i) streams.push_back(std::make_unique<RawStream>(service.stt_port(), keys[i % 6]));
    for (auto& stream : streams) {
      ASSERT_TRUE(stream->opened()) << service.ending() << "\n" << service.log();
      for (const auto& chunk : audio) stream->send_binary(chunk);
      stream->send_text(R"({"type":"CloseStream"})");
      stream->send_close();
    }
    // Beyond 8 open streams in all, the service closes a stream at once, saying why.
    int heard = 0;
    int refused = 0;
    for (auto& stream : streams) {
      ASSERT_TRUE(stream->hung_up_within(120s)) << service.ending() << "\n" << service.log();
      heard += stream->received().find(R"("type":"Results")") != std::string::npos;
      refused += stream->received().find("Too many open streams: at most 2 per key and 8 in all.") != std::string::npos;
    }
    EXPECT_GE(heard, 8) << "round " << round;
    EXPECT_EQ(heard + refused, 12) << "round " << round;
    ASSERT_TRUE(service.alive()) << service.ending() << "\n" << service.log();
    EXPECT_EQ(api(service.port(), "GET", "/api/quorn/me", token)["status"], 200) << "round " << round;
  }
}

TEST(Program, OutOfDescriptorsItStillAnswersARequest) {
  ServiceProcess service(kProgram, {"--stt-engine", "script", "--script", "/dev/null"}, "ulimit -n 64");
  ASSERT_TRUE(service.ready()) << service.log();
  // Far more idle connections than the service has descriptors for.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_loopback(service.port()));
  ASSERT_TRUE(std::ranges::none_of(idle, [](int fd) { return fd < 0; }));

  const auto page = send(service.port(), {"GET", "/quornvale/desktop"}, 15s);
  EXPECT_EQ(page.status, 200u);
  for (const int fd : idle) ::close(fd);
  EXPECT_TRUE(service.alive()) << service.ending() << "\n" << service.log();
}

TEST(Program, MakesItsDataFolderPrivateAndLeavesAnExistingOneAsItWas) {
  const auto dir = fs::temp_directory_path() / ("qv-data-" + ids::random_hex(6));
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  for (const auto* folder : {"shared", "new"}) {
    // `report` opens the store in the folder, then finds no call.
    const auto command = kProgram.string() + " report --data-dir '" + (dir / folder).string() + "' >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), -1);
  }
  EXPECT_EQ(fs::status(dir / "shared").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(dir / "new").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(dir / "new" / "service.sqlite3"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quornvale_devservice
