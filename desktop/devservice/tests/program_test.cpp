// The quornvale-devservice program itself, started as a user starts it: many speech-to-text
// streams at once, streams whose clients never answer its close, too few descriptors, a message
// that nests too deeply, its ready file and its data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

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

// How many streams the service has ended so far, by its debug log.
std::size_t streams_ended(const ServiceProcess& service) {
  static const std::regex ended(R"(stream for call \S+: (closed|dropped))");
  const auto log = service.log();
  return static_cast<std::size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), ended), std::sregex_iterator()));
}

TEST(Program, ManySphinxStreamsOpenedAtOnceLeaveTheServiceAnswering) {
  ServiceProcess service(kProgram, {"--stt-engine", "sphinx"}, "export QUORNVALE_LOG=debug");
  ASSERT_TRUE(service.ready()) << service.log();
  const auto token = signed_in(service.port(), "ada@example.com");
  std::vector<std::string> keys;
  for (int i = 0; i < 6; ++i) {
    const auto call = new_call(service.port(), token);
    keys.push_back(api(service.port(), "POST", "/api/quorn/stt/token", token, {{"call_id", call}})["key"]);
  }
  // A second of sound on the call's side of each stream.
  const auto audio = chunks(stereo(silence(1.0), then(tone(0.8), silence(0.2))));

  std::size_t accepted = 0;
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
    // A stream holds its place until its socket has ended: the next round starts once the service
    // has seen this round's sockets close.
    accepted += static_cast<std::size_t>(heard);
    streams.clear();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (streams_ended(service) < accepted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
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

// The descriptors that a process holds open.
std::size_t open_descriptors(pid_t pid) {
  const auto fds = fs::path("/proc") / std::to_string(pid) / "fd";
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(fds), fs::directory_iterator()));
}

// A process's peak memory ("VmHWM"), in KiB.
std::size_t peak_memory_kib(pid_t pid) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// A speech-to-text key of a new call of the account.
std::string stt_key(std::uint16_t port, const std::string& token) {
  return api(port, "POST", "/api/quorn/stt/token", token, {{"call_id", new_call(port, token)}})["key"];
}

TEST(Program, StreamsWhoseClientsNeverAnswerTheCloseCountAgainstItsLimits) {
  constexpr std::size_t kConnections = 512;
  // The service's own descriptors beside its connections: listeners, store, log, event loop.
  constexpr std::size_t kOwnDescriptors = 48;
  struct Case {
    const char* name;
    const char* limit;  // the child shell's, before it starts the service
    bool beyond_the_cap;
  };
  for (const auto& [name, limit, beyond_the_cap] : {Case{"beyond the connection cap", "ulimit -n 1024", true},
                                                    Case{"out of descriptors", "ulimit -n 256", false}}) {
    SCOPED_TRACE(name);
    ServiceProcess service(kProgram, {"--stt-engine", "script", "--script", "/dev/null"}, limit);
    ASSERT_TRUE(service.ready()) << service.log();
    const auto token = signed_in(service.port(), "ada@example.com");
    const auto held_key = stt_key(service.port(), token);
    const auto ended_key = stt_key(service.port(), token);

    // Two streams take their key's places.
    std::vector<std::unique_ptr<RawStream>> streams;
    for (int i = 0; i < 2; ++i) {
      streams.push_back(std::make_unique<RawStream>(service.stt_port(), held_key));
      ASSERT_TRUE(streams.back()->opened());
    }
    // Streams ended at once, then refused upgrades for the full key, all at once; no client
    // answers the service's close.
    for (int i = 0; i < 150; ++i) {
      streams.push_back(std::make_unique<RawStream>(service.stt_port(), ended_key));
      if (streams.back()->opened()) streams.back()->send_text(R"({"type":"CloseStream"})");
    }
    for (int i = 0; i < 700; ++i) streams.push_back(std::make_unique<RawStream>(service.stt_port(), held_key));

    // An account check meanwhile is served.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(api(service.port(), "GET", "/api/quorn/me", token)["status"], 200) << service.log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    // Once the service has dealt with every upgrade, it holds no more sockets than it may.
    for (auto& stream : streams) stream->opened();
    if (beyond_the_cap) {
      EXPECT_LE(open_descriptors(service.pid()), kConnections + kOwnDescriptors);
    }
    ASSERT_TRUE(service.alive()) << service.ending() << "\n" << service.log();
  }
}

TEST(Program, AStreamMessageThatNestsTooDeeplyIsTurnedDown) {
  ServiceProcess service(kProgram, {"--stt-engine", "script", "--script", "/dev/null"});
  ASSERT_TRUE(service.ready()) << service.log();
  const auto token = signed_in(service.port(), "ada@example.com");
  RawStream stream(service.stt_port(), stt_key(service.port(), token));
  ASSERT_TRUE(stream.opened());
  const auto peak_before = peak_memory_kib(service.pid());

  // Nearly the largest message the service takes, all of it opening brackets.
  ASSERT_TRUE(stream.send_text(std::string((1 << 20) - 16, '[')));
  EXPECT_TRUE(stream.heard_within("The message nests too deeply.", 20s)) << stream.received();
  // It never built what the text describes; the stream and the service go on.
  EXPECT_LT(peak_memory_kib(service.pid()) - peak_before, 32u * 1024);
  ASSERT_TRUE(stream.send_text(R"({"type":"CloseStream"})"));
  EXPECT_TRUE(stream.heard_within(R"("type":"Metadata")", 20s)) << stream.received();
  EXPECT_EQ(api(service.port(), "GET", "/api/quorn/me", token)["status"], 200);
}

TEST(Program, EndsWithAnErrorWhenItCannotWriteItsReadyFile) {
  const auto dir = fs::temp_directory_path() / ("qv-ready-" + ids::random_hex(6));
  fs::create_directories(dir);
  // Writing to /dev/full fails as on a full disk.
  fs::create_symlink("/dev/full", dir / "ready.partial");
  struct Case {
    const char* name;
    fs::path ready;
  };
  for (const auto& [name, ready] :
       {Case{"its folder is missing", dir / "missing" / "ready"}, Case{"the disk is full", dir / "ready"}}) {
    SCOPED_TRACE(name);
    ServiceProcess service(kProgram,
                           {"--stt-engine", "script", "--script", "/dev/null", "--ready-file", ready.string()});
    EXPECT_FALSE(service.alive()) << service.log();
    EXPECT_EQ(service.ending(), "exit status: 1");
    EXPECT_NE(service.log().find("cannot write the ready file " + ready.string()), std::string::npos) << service.log();
    EXPECT_FALSE(fs::exists(fs::symlink_status(ready)));
  }
  fs::remove_all(dir);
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
