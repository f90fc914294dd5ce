// The store on a real SQLite file: what it keeps outlives a restart, codes work once, revoked
// tokens stay revoked, and one account never sees another's calls.
#include "web/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "ids.hpp"

namespace quornvale_devservice::web {
namespace {

// Runs the store on a real SQLite file and checks what its methods give back. Each test gets a new
// folder with a random name, so it starts with an empty store, and the folder is deleted
// afterwards. open() uses the same path each time, so a second open within a test sees what the
// first one wrote. Tests build their data in order: an account, then a deal for it, then a call on
// that deal. The test of typed codes needs no file.
class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-store-" + ids::random_hex(6));
    std::filesystem::create_directories(dir_);
  }
  // The stores are local to the test bodies, so they are already destroyed when the folder is
  // removed.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::unique_ptr<Store> open() {
    auto store = Store::open((dir_ / "service.sqlite3").string());
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a
    // void function.
    EXPECT_TRUE(store.ok());
    return std::move(*store);
  }
  std::filesystem::path dir_;
};

TEST_F(StoreFile, EverythingOutlivesARestart) {
  // Declared outside the inner block, whose end destroys the first store. That stands for the
  // restart, and the ids are needed after it.
  std::string call_id, deal_id;
  {
    auto store = open();
    const auto ada = store->user_for_email("ada@example.com");
    store->set_offer(ada.id, "Roof repairs");
    store->add_token(ada.id, "live-token", "Desktop app");
    store->add_token(ada.id, "old-token", "Desktop app");
    store->revoke_token("old-token");
    // Quotes and SQL in the names must come back unchanged, which the checks after the restart
    // confirm.
    const auto deal = store->add_deal(ada.id, "Robert'); DROP TABLE deals;--", "Acme \"Ltd\"");
    deal_id = deal.id;
    call_id = store->add_call(ada.id, deal.id, "desktop");
    store->record_consent(call_id);
    store->add_turn(call_id, SentTurn{1, false, "What made you take the call?", "find_reason_for_call", "Call opening",
                                      "Find out why", "Alt", "Why"});
    // Takes the transcript, the state and the memory, in that order. The state is read back from
    // the call, but the memory from the deal.
    store->end_call(call_id, R"([{"id":"a","t":5,"speaker":"them","text":"Hi"}])", R"({"stage":"pain"})",
                    R"({"pain":"Leads"})");
  }
  auto store = open();
  // Looks the account up by token, which shows that the token itself was kept.
  const auto ada = store->user_for_token("live-token");
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->offer, "Roof repairs");
  EXPECT_FALSE(store->user_for_token("old-token"));
  const auto deals = store->deals(ada->id);
  ASSERT_EQ(deals.size(), 1u);
  EXPECT_EQ(deals[0].name, "Robert'); DROP TABLE deals;--");
  EXPECT_EQ(deals[0].company, "Acme \"Ltd\"");
  EXPECT_EQ(deals[0].memory, R"({"pain":"Leads"})");
  const auto call = store->call(ada->id, call_id);
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->consent_at);
  EXPECT_TRUE(call->ended_at);
  EXPECT_EQ(call->deal.id, deal_id);
  EXPECT_EQ(call->state, R"({"stage":"pain"})");
  EXPECT_EQ(store->turns(call_id).size(), 1u);
  EXPECT_EQ(store->latest_call(), call_id);
}

TEST_F(StoreFile, ACodeWorksOnce) {
  auto store = open();
  const auto ada = store->user_for_email("ada@example.com");
  store->add_code(ada.id, "ABCDE23456");
  EXPECT_EQ(store->redeem_code("ABCDE23456", 0), ada.id);
  // The first redemption used the code up. A spent code and an unknown one both give an empty
  // result.
  EXPECT_FALSE(store->redeem_code("ABCDE23456", 0));
  EXPECT_FALSE(store->redeem_code("ZZZZZ99999", 0));
}

TEST_F(StoreFile, AnAccountSeesOnlyItsOwnCallsAndKeys) {
  auto store = open();
  const auto ada = store->user_for_email("ada@example.com");
  const auto bob = store->user_for_email("bob@example.com");
  const auto call_id = store->add_call(ada.id, store->add_deal(ada.id, "Lead", "").id, "desktop");
  EXPECT_TRUE(store->call(ada.id, call_id));
  EXPECT_FALSE(store->call(bob.id, call_id));
  // The deal id is real and belongs to the other account, so the refusal must come from the owner
  // check and not from a missing row.
  EXPECT_FALSE(store->deal(bob.id, store->deals(ada.id)[0].id));

  store->set_stt_key(call_id, "stt-key", "script");
  EXPECT_EQ(store->call_for_stt_key("stt-key"), call_id);
  EXPECT_FALSE(store->call_for_stt_key("other-key"));
  // The key found its call a moment ago, so ending the call is what makes the next lookup empty.
  store->end_call(call_id, "[]", "{}", "{}");
  EXPECT_FALSE(store->call_for_stt_key("stt-key")) << "an ended call's key still opened a stream";
}

TEST(Codes, AreReadWithOrWithoutTheHyphenInAnyCase) {
  const struct {
    const char* typed;
    const char* code;
  } cases[] = {
      {"ABCDE-23456", "ABCDE23456"},
      {"abcde-23456", "ABCDE23456"},
      {"abcde23456", "ABCDE23456"},
      {" abcde 23456 ", "ABCDE23456"},
      {"ABCD-23456", ""},
      {"ABCDE-234567", ""},
      {"ABCDE_23456", ""},
      {"", ""},
  };
  // Spaces and the hyphen are dropped and letters raised, and then ten characters must remain.
  // "ABCD-23456" leaves nine and "ABCDE-234567" eleven, so both give an empty string, as does the
  // underscore, which is not dropped.
  for (const auto& c : cases) EXPECT_EQ(ids::read_code(c.typed), c.code) << c.typed;
  const auto code = ids::new_code();
  // Whatever form show_code gives a new code, typing it back must yield the stored code.
  EXPECT_EQ(ids::read_code(ids::show_code(code)), code);
}

}  // namespace
}  // namespace quornvale_devservice::web
