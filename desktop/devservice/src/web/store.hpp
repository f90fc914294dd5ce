#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

struct sqlite3;

// What the web service keeps, in one SQLite file: accounts with their offer, one-time sign-in
// codes and bearer tokens (both only as hashes), leads with what the service remembers about
// them, calls with their transcript and final state, and the suggestions sent during each call.
// Every statement is parameterised. A failing statement throws; the HTTP layer turns that into
// a 500 reply.
namespace quornvale_devservice::web {

struct User {
  std::int64_t id = 0;
  std::string email;
  std::string offer;
};

struct Deal {
  std::string id;
  std::string name;
  std::string company;
  std::string memory;  // JSON object text, or empty when nothing is remembered yet
};

struct Call {
  std::string id;
  std::int64_t user_id = 0;
  Deal deal;
  std::string email;
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch
  std::optional<std::int64_t> consent_at;
  std::optional<std::int64_t> ended_at;
  std::string stt_engine;  // what transcribed it: "script", "sphinx", "deepgram", or empty
  std::string transcript;  // JSON array text, empty until the call ended
  std::string state;       // JSON object text, empty until the call ended
};

// One suggestion the service sent.
struct SentTurn {
  std::int64_t at = 0;
  bool save_me = false;
  std::string say_this;
  std::string objective;
  std::string signal;
  std::string next_move;
  std::string alternative;
  std::string why;
};

std::int64_t now_ms();

// Thread safety: any thread; the connection is opened in SQLite's serialized mode, which orders
// the statements of all threads.
class Store {
 public:
  static quornvale_core::Result<std::unique_ptr<Store>> open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The account of an e-mail address, made on first use.
  User user_for_email(const std::string& email);
  std::optional<User> user(std::int64_t id);
  void set_offer(std::int64_t user_id, const std::string& offer);

  // A one-time code for the account, which ends the account's earlier codes; it works once.
  void add_code(std::int64_t user_id, const std::string& code);
  // The account of a code made at `issued_after` (milliseconds since the epoch) or later.
  std::optional<std::int64_t> redeem_code(const std::string& code, std::int64_t issued_after);
  // A new token for the account (kept as its hash), and the account behind a token.
  void add_token(std::int64_t user_id, const std::string& token, const std::string& label);
  std::optional<User> user_for_token(const std::string& token);
  void revoke_token(const std::string& token);

  std::vector<Deal> deals(std::int64_t user_id);
  Deal add_deal(std::int64_t user_id, const std::string& name, const std::string& company);
  std::optional<Deal> deal(std::int64_t user_id, const std::string& deal_id);

  std::string add_call(std::int64_t user_id, const std::string& deal_id, const std::string& client);
  // A call of the account, or none (unknown, or another account's).
  std::optional<Call> call(std::int64_t user_id, const std::string& call_id);
  // Any call, for its summary page, whose address is its id.
  std::optional<Call> call(const std::string& call_id);
  std::optional<std::string> latest_call();
  void record_consent(const std::string& call_id);
  void set_stt_key(const std::string& call_id, const std::string& key, const std::string& engine);
  std::optional<std::string> call_for_stt_key(const std::string& key);

  void add_turn(const std::string& call_id, const SentTurn& turn);
  std::vector<SentTurn> turns(const std::string& call_id);
  // The suggestion with this line, the last one sent when several match.
  std::optional<SentTurn> turn_with_line(const std::string& call_id, const std::string& say_this);

  // Stores the call's end, and what the service now remembers about its lead; false, storing
  // nothing, when the call had already ended: an ended call keeps its transcript, state and end,
  // and its lead what the service remembered then.
  bool end_call(const std::string& call_id, const std::string& transcript, const std::string& state,
                const std::string& memory);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace quornvale_devservice::web
