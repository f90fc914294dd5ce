// The web service's handler without a socket, where the test needs a setting the running
// service does not have: a key for the real speech-to-text service; and a call's report.
#include "web/service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ids.hpp"
#include "web/report.hpp"

namespace quornvale_devservice::web {
namespace {

TEST(WebService, WithADeepgramKeyHandsOutTheRealStreamAndThatKey) {
  const auto dir = std::filesystem::temp_directory_path() / ("qv-service-" + ids::random_hex(6));
  std::filesystem::create_directories(dir);
  {
    auto store = std::move(*Store::open((dir / "service.sqlite3").string()));
    const auto ada = store->user_for_email("ada@example.com");
    store->add_token(ada.id, "token", "Desktop app");
    const auto call_id = store->add_call(ada.id, store->add_deal(ada.id, "Lead", "").id, "desktop");
    WebService service(*store, ServiceSettings{"ws://127.0.0.1:1/v1/listen", "script", "dg-key"});

    net::Request request{"POST",
                         "/api/quorn/stt/token",
                         {{"Host", "127.0.0.1:8787"}, {"Authorization", "Bearer token"}},
                         R"({"call_id":")" + call_id + R"("})",
                         8787};
    const auto reply = service.handle(request);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const auto body = nlohmann::json::parse(reply.body);
    EXPECT_EQ(body["url"],
              "wss://api.deepgram.com/v1/listen?encoding=linear16&sample_rate=16000&channels=2&multichannel=true"
              "&interim_results=true&utterance_end_ms=1000&vad_events=true");
    EXPECT_EQ(body["key"], "dg-key");
    // The owner's key never opens the stand-in's stream, and the summary says who transcribed.
    EXPECT_FALSE(store->call_for_stt_key("dg-key"));
    const auto report = report_text("call", call_report(*store->call(call_id), {}));
    EXPECT_NE(report.find("Transcription: Transcribed by Deepgram."), std::string::npos) << report;
  }
  std::filesystem::remove_all(dir);
}

TEST(Report, ShowsATranscriptTimeOutOfAllReasonAsTheNearestRealOne) {
  Call call;
  call.transcript = R"([{"t":1e300,"speaker":"them","text":"late"},{"t":-1e300,"speaker":"me","text":"early"},)"
                    R"({"t":61500,"speaker":"them","text":"on time"}])";
  std::vector<std::string> clocks;
  for (const auto& section : call_report(call, {})) {
    if (section.heading != "Transcript") continue;
    for (const auto& line : section.lines) clocks.push_back(line.label);
  }
  // At most a day into the call, at least its start.
  EXPECT_EQ(clocks, (std::vector<std::string>{"1440:00 Them", "0:00 You", "1:01 Them"}));
}

}  // namespace
}  // namespace quornvale_devservice::web
