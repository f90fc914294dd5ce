// The web service's handler without a socket, where the test needs a setting the running
// service does not have (a key for the real speech-to-text service) or looks into the store
// behind the answers; and a call's report.
#include "web/service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "ids.hpp"
#include "web/report.hpp"

namespace quornvale_devservice::web {
namespace {

// A store in a folder of its own with an account (bearer "token") and one call of one lead.
class WebServiceTest : public ::testing::Test {
 protected:
  ~WebServiceTest() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  net::Response post(WebService& service, const std::string& path, const std::string& body) {
    return service.handle(net::Request{
        "POST", path, {{"Host", "127.0.0.1:8787"}, {"Authorization", "Bearer token"}}, body, 8787});
  }

  const std::filesystem::path dir_ = [] {
    auto dir = std::filesystem::temp_directory_path() / ("qv-service-" + ids::random_hex(6));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  std::unique_ptr<Store> store_ = std::move(*Store::open((dir_ / "service.sqlite3").string()));
  const User ada_ = [this] {
    auto ada = store_->user_for_email("ada@example.com");
    store_->add_token(ada.id, "token", "Desktop app");
    return ada;
  }();
  const std::string call_id_ = store_->add_call(ada_.id, store_->add_deal(ada_.id, "Lead", "").id, "desktop");
};

TEST_F(WebServiceTest, WithADeepgramKeyHandsOutTheRealStreamAndThatKey) {
  WebService service(*store_, ServiceSettings{"ws://127.0.0.1:1/v1/listen", "script", "dg-key"});
  const auto reply = post(service, "/api/quorn/stt/token", R"({"call_id":")" + call_id_ + R"("})");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  const auto body = nlohmann::json::parse(reply.body);
  EXPECT_EQ(body["url"],
            "wss://api.deepgram.com/v1/listen?encoding=linear16&sample_rate=16000&channels=2&multichannel=true"
            "&interim_results=true&utterance_end_ms=1000&vad_events=true");
  EXPECT_EQ(body["key"], "dg-key");
  // The owner's key never opens the stand-in's stream, and the summary says who transcribed.
  EXPECT_FALSE(store_->call_for_stt_key("dg-key"));
  const auto report = report_text("call", call_report(*store_->call(call_id_), {}));
  EXPECT_NE(report.find("Transcription: Transcribed by Deepgram."), std::string::npos) << report;
}

// A call ends once. A later end of it (posted again, or the empty end of a call left over from a
// run that stopped early) keeps the call's lines, state and end and the lead's memory, and is
// answered as the first end was, so that the page takes the call as ended.
TEST_F(WebServiceTest, ALaterEndOfAnEndedCallChangesNothingAndIsAnsweredAsTheFirst) {
  WebService service(*store_, ServiceSettings{"ws://127.0.0.1:1/v1/listen", "script"});
  const auto end = "/api/quorn/calls/" + call_id_ + "/end";
  const std::string first_end =
      R"({"transcript":[{"id":"u1","speaker":"them","text":"We lose leads every week."},)"
      R"({"id":"u2","speaker":"me","text":"How many?"}],"state":{"stage":"pain","primary_pain":"Lost leads"}})";
  const auto first = post(service, end, first_end);
  ASSERT_EQ(first.status, 200u) << first.body;
  const auto ended = store_->call(call_id_);
  ASSERT_TRUE(ended && ended->ended_at);
  ASSERT_NE(ended->deal.memory.find("Lost leads"), std::string::npos) << ended->deal.memory;

  const struct {
    const char* name;
    std::string body;
  } later_ends[] = {
      {"an empty end", R"({"transcript":[],"state":{}})"},
      {"the same end again", first_end},
      {"an end with other lines", R"({"transcript":[{"speaker":"me","text":"Bye."}],"state":{"primary_pain":"Cost"}})"},
  };
  for (const auto& later : later_ends) {
    SCOPED_TRACE(later.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a stored end would show a later time
    const auto reply = post(service, end, later.body);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, first.body);
    const auto call = store_->call(call_id_);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->transcript, ended->transcript);
    EXPECT_EQ(call->state, ended->state);
    EXPECT_EQ(call->ended_at, ended->ended_at);
    EXPECT_EQ(call->deal.memory, ended->deal.memory);
  }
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
