/*
 * Runs the service's SQL on one SQLite connection and turns the rows into the structs of the
 * header. A method builds a short-lived Statement, which prepares and binds in its constructor,
 * steps on demand and finalizes when it goes out of scope. Statement errors are thrown, while a
 * failed open comes back as an Error. Sign-in codes, tokens and speech keys are hashed on the way
 * in, so a lookup hashes what it was given and compares hashes. Changes that may happen only once
 * carry an IS NULL condition inside the UPDATE itself, not in a separate read.
 */
#include "web/store.hpp"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <variant>

#include "ids.hpp"

namespace quornvale_devservice::web {
namespace {

using quornvale_core::Error;

// Executed in full at every open, hence IF NOT EXISTS. A table already in the file keeps its old
// columns, so an edit to a CREATE TABLE here does not reach existing stores. SQLite keeps
// foreign_keys per connection, so it has to be set each time. A NULL in used_at, revoked_at,
// consent_at or ended_at means that it has not happened yet.
constexpr const char* kSchema = R"SQL(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, offer TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (
  code_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), created_at INTEGER NOT NULL,
  used_at INTEGER);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), label TEXT NOT NULL,
  created_at INTEGER NOT NULL, revoked_at INTEGER);
CREATE TABLE IF NOT EXISTS deals (
  id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), name TEXT NOT NULL, company TEXT NOT NULL,
  memory TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS calls (
  id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), deal_id TEXT NOT NULL REFERENCES deals(id),
  client TEXT NOT NULL, created_at INTEGER NOT NULL, consent_at INTEGER, stt_key_hash TEXT UNIQUE,
  stt_engine TEXT NOT NULL DEFAULT '', ended_at INTEGER, transcript TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS turns (
  call_id TEXT NOT NULL REFERENCES calls(id), at INTEGER NOT NULL, save_me INTEGER NOT NULL,
  say_this TEXT NOT NULL, objective TEXT NOT NULL, signal TEXT NOT NULL, next_move TEXT NOT NULL,
  alternative TEXT NOT NULL, why TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS turns_of_call ON turns (call_id);
)SQL";

using Value = std::variant<std::int64_t, std::string, std::nullptr_t>;

// One prepared statement with its parameters bound; rows are read column by column.
class Statement {
 public:
  // Takes a single SQL statement: sqlite3_prepare_v2 compiles only the first one in the text. The
  // values fill the question marks from left to right, so their order must match the SQL.
  Statement(sqlite3* db, const char* sql, std::initializer_list<Value> values) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
    // SQLite counts parameters from 1, but the result columns read below from 0.
    int index = 1;
    for (const auto& value : values) {
      int rc = SQLITE_OK;
      if (const auto* number = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *number);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because the values are temporaries that
        // are gone by the time a named Statement is stepped.
        rc = sqlite3_bind_text(stmt_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        rc = sqlite3_bind_null(stmt_, index);
      }
      if (rc != SQLITE_OK) fail();
      ++index;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same sqlite3_stmt a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The next row; false when there is none.
  bool row() {
    // After a false result, don't call this again: SQLite resets a finished statement and the next
    // step runs it from the start, which would repeat an INSERT.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  void run() {
    while (row()) {
    }
  }

  std::string text(int column) const {
    // The text is fetched before its byte count, so that the count belongs to the UTF-8 form. A
    // NULL column reads as an empty string.
    const auto* bytes = sqlite3_column_text(stmt_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
  }
  std::int64_t number(int column) const { return sqlite3_column_int64(stmt_, column); }
  // sqlite3_column_int64 gives 0 for NULL, so the column type is what tells "not yet" from a real
  // 0.
  std::optional<std::int64_t> maybe_number(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return number(column);
  }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error(std::string("storage: ") + sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The column order is a contract with call_of: 2 to 5 are the deal, 6 the e-mail address. The text
// ends in a space so that a WHERE can be appended.
constexpr const char* kCallColumns =
    "SELECT c.id, c.user_id, d.id, d.name, d.company, d.memory, u.email, c.created_at, c.consent_at, c.ended_at, "
    "c.stt_engine, c.transcript, c.state FROM calls c JOIN deals d ON d.id = c.deal_id JOIN users u ON u.id = "
    "c.user_id ";

// Fills Call by position, so a new field means changing the struct, kCallColumns and these indices
// together.
Call call_of(const Statement& s) {
  return Call{s.text(0),         s.number(1), Deal{s.text(2), s.text(3), s.text(4), s.text(5)},
              s.text(6),         s.number(7), s.maybe_number(8),
              s.maybe_number(9), s.text(10),  s.text(11),
              s.text(12)};
}

// Already holds one parameter, so callers bind the call id first and append only further
// conditions or an ORDER BY.
constexpr const char* kTurnColumns =
    "SELECT at, save_me, say_this, objective, signal, next_move, alternative, why FROM turns WHERE call_id = ? ";

SentTurn turn_of(const Statement& s) {
  return SentTurn{s.number(0), s.number(1) != 0, s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), s.text(7)};
}

}  // namespace

// Wall-clock time, since the values are stored and compared again after a restart. It can step
// back when the system clock is set.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

quornvale_core::Result<std::unique_ptr<Store>> Store::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite usually hands back a connection even when opening fails, and it holds the message, so
  // the text is copied before the close. Closing a null one does nothing.
  if (rc != SQLITE_OK) {
    Error failed = Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)).with_context("open the store " + path);
    sqlite3_close(db);
    return failed;
  }
  // Waits up to 5 seconds for a lock held by another connection before failing. Set before the
  // schema runs, so that step waits too.
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  // sqlite3_exec is used because the schema is many statements. Its message is allocated by SQLite
  // and must be released with sqlite3_free.
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    Error failed = Error(message ? message : "unknown error").with_context("set up the store " + path);
    sqlite3_free(message);
    sqlite3_close(db);
    return failed;
  }
  // The constructor is private, so std::make_unique cannot call it. From here the Store owns the
  // connection.
  return std::unique_ptr<Store>(new Store(db));
}

Store::~Store() { sqlite3_close(db_); }

// Inserting first and reading afterwards gives two simultaneous first uses the same row, and
// leaves an existing account's offer alone. Addresses are compared exactly, so "Ada@x" and "ada@x"
// are two accounts.
User Store::user_for_email(const std::string& email) {
  Statement(db_, "INSERT INTO users (email, created_at) VALUES (?, ?) ON CONFLICT (email) DO NOTHING",
            {email, now_ms()})
      .run();
  Statement s(db_, "SELECT id, email, offer FROM users WHERE email = ?", {email});
  s.row();
  return User{s.number(0), s.text(1), s.text(2)};
}

std::optional<User> Store::user(std::int64_t id) {
  Statement s(db_, "SELECT id, email, offer FROM users WHERE id = ?", {id});
  if (!s.row()) return std::nullopt;
  return User{s.number(0), s.text(1), s.text(2)};
}

void Store::set_offer(std::int64_t user_id, const std::string& offer) {
  Statement(db_, "UPDATE users SET offer = ? WHERE id = ?", {offer, user_id}).run();
}

void Store::add_code(std::int64_t user_id, const std::string& code) {
  // Only unused codes go; a used one keeps its row and is refused through used_at.
  Statement(db_, "DELETE FROM codes WHERE user_id = ? AND used_at IS NULL", {user_id}).run();
  Statement(db_, "INSERT INTO codes (code_hash, user_id, created_at) VALUES (?, ?, ?)",
            {ids::sha256_hex(code), user_id, now_ms()})
      .run();
}

std::optional<std::int64_t> Store::redeem_code(const std::string& code, std::int64_t issued_after) {
  // One statement marks the code used and says whose it was, so a code works once even when
  // two requests bring it at the same moment.
  Statement s(db_,
              "UPDATE codes SET used_at = ? WHERE code_hash = ? AND used_at IS NULL AND created_at >= ? "
              "RETURNING user_id",
              {now_ms(), ids::sha256_hex(code), issued_after});
  // An unknown, used or too old code all end here alike. The bound is inclusive: with issued_after
  // 5000, a code made at 5000 works and one made at 4999 does not.
  if (!s.row()) return std::nullopt;
  return s.number(0);
}

void Store::add_token(std::int64_t user_id, const std::string& token, const std::string& label) {
  Statement(db_, "INSERT INTO tokens (token_hash, user_id, label, created_at) VALUES (?, ?, ?, ?)",
            {ids::sha256_hex(token), user_id, label, now_ms()})
      .run();
}

// A revoked token looks the same as an unknown one. The offer is read through the join, so it is
// the current one, not that of the sign-in.
std::optional<User> Store::user_for_token(const std::string& token) {
  Statement s(db_,
              "SELECT u.id, u.email, u.offer FROM tokens t JOIN users u ON u.id = t.user_id "
              "WHERE t.token_hash = ? AND t.revoked_at IS NULL",
              {ids::sha256_hex(token)});
  if (!s.row()) return std::nullopt;
  return User{s.number(0), s.text(1), s.text(2)};
}

void Store::revoke_token(const std::string& token) {
  // The row stays, and a second revocation keeps the first time.
  Statement(db_, "UPDATE tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL",
            {now_ms(), ids::sha256_hex(token)})
      .run();
}

std::vector<Deal> Store::deals(std::int64_t user_id) {
  // The rowid settles ties: of two deals made in the same millisecond, the one inserted later
  // comes first.
  Statement s(db_, "SELECT id, name, company, memory FROM deals WHERE user_id = ? ORDER BY created_at DESC, rowid DESC",
              {user_id});
  std::vector<Deal> out;
  while (s.row()) out.push_back(Deal{s.text(0), s.text(1), s.text(2), s.text(3)});
  return out;
}

Deal Store::add_deal(std::int64_t user_id, const std::string& name, const std::string& company) {
  // The id is made here, so the deal can be returned without reading it back; the empty memory
  // matches the column's default.
  Deal deal{ids::new_uuid(), name, company, ""};
  Statement(db_, "INSERT INTO deals (id, user_id, name, company, created_at) VALUES (?, ?, ?, ?, ?)",
            {deal.id, user_id, name, company, now_ms()})
      .run();
  return deal;
}

std::optional<Deal> Store::deal(std::int64_t user_id, const std::string& deal_id) {
  Statement s(db_, "SELECT id, name, company, memory FROM deals WHERE user_id = ? AND id = ?", {user_id, deal_id});
  if (!s.row()) return std::nullopt;
  return Deal{s.text(0), s.text(1), s.text(2), s.text(3)};
}

std::string Store::add_call(std::int64_t user_id, const std::string& deal_id, const std::string& client) {
  const auto id = ids::new_uuid();
  // An unknown user or deal breaks a foreign key and throws. The call starts open, without consent
  // or a speech key.
  Statement(db_, "INSERT INTO calls (id, user_id, deal_id, client, created_at) VALUES (?, ?, ?, ?, ?)",
            {id, user_id, deal_id, client, now_ms()})
      .run();
  return id;
}

std::optional<Call> Store::call(std::int64_t user_id, const std::string& call_id) {
  auto found = call(call_id);
  if (!found || found->user_id != user_id) return std::nullopt;
  return found;
}

std::optional<Call> Store::call(const std::string& call_id) {
  Statement s(db_, (std::string(kCallColumns) + "WHERE c.id = ?").c_str(), {call_id});
  if (!s.row()) return std::nullopt;
  return call_of(s);
}

// Looks across all accounts, not just one.
std::optional<std::string> Store::latest_call() {
  Statement s(db_, "SELECT id FROM calls ORDER BY created_at DESC, rowid DESC LIMIT 1", {});
  if (!s.row()) return std::nullopt;
  return s.text(0);
}

void Store::record_consent(const std::string& call_id) {
  // A repeated consent keeps the time of the first.
  Statement(db_, "UPDATE calls SET consent_at = ? WHERE id = ? AND consent_at IS NULL", {now_ms(), call_id}).run();
}

void Store::set_stt_key(const std::string& call_id, const std::string& key, const std::string& engine) {
  // No key is stored as NULL, which a UNIQUE column accepts many times; the hash of an empty
  // string would clash at the second call. A new key replaces the old one, which then finds
  // nothing.
  const Value hash = key.empty() ? Value(nullptr) : Value(ids::sha256_hex(key));
  Statement(db_, "UPDATE calls SET stt_key_hash = ?, stt_engine = ? WHERE id = ?", {hash, engine, call_id}).run();
}

std::optional<std::string> Store::call_for_stt_key(const std::string& key) {
  // The hash stays after the call ends, but the key stops working because of the ended_at
  // condition.
  Statement s(db_, "SELECT id FROM calls WHERE stt_key_hash = ? AND ended_at IS NULL", {ids::sha256_hex(key)});
  if (!s.row()) return std::nullopt;
  return s.text(0);
}

// The time is the caller's t.at, not the moment of storing. Value has no bool, so save_me is
// written as 0 or 1 and turn_of reads it back.
void Store::add_turn(const std::string& call_id, const SentTurn& t) {
  Statement(
      db_,
      "INSERT INTO turns (call_id, at, save_me, say_this, objective, signal, next_move, alternative, why) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {call_id, t.at, std::int64_t{t.save_me}, t.say_this, t.objective, t.signal, t.next_move, t.alternative, t.why})
      .run();
}

std::vector<SentTurn> Store::turns(const std::string& call_id) {
  // Ordered by insertion, not by the `at` field.
  Statement s(db_, (std::string(kTurnColumns) + "ORDER BY rowid").c_str(), {call_id});
  std::vector<SentTurn> out;
  while (s.row()) out.push_back(turn_of(s));
  return out;
}

std::optional<SentTurn> Store::turn_with_line(const std::string& call_id, const std::string& say_this) {
  Statement s(db_, (std::string(kTurnColumns) + "AND say_this = ? ORDER BY rowid DESC LIMIT 1").c_str(),
              {call_id, say_this});
  if (!s.row()) return std::nullopt;
  return turn_of(s);
}

bool Store::end_call(const std::string& call_id, const std::string& transcript, const std::string& state,
                     const std::string& memory) {
  // Declared outside the block so that it outlives the Statement, which is finalized at the
  // closing brace, before the deal is updated.
  std::string deal_id;
  {
    // One statement ends the call and says whether it was still open, so that of two ends that
    // come at the same moment only one is kept.
    Statement ended(db_,
                    "UPDATE calls SET ended_at = ?, transcript = ?, state = ? WHERE id = ? AND ended_at IS NULL "
                    "RETURNING deal_id",
                    {now_ms(), transcript, state, call_id});
    if (!ended.row()) return false;
    deal_id = ended.text(0);
  }
  // Reached only by the request that ended the call, so a late second end cannot overwrite the
  // memory.
  Statement(db_, "UPDATE deals SET memory = ? WHERE id = ?", {memory, deal_id}).run();
  return true;
}

}  // namespace quornvale_devservice::web
