// The secrets store against real Secret Services: gnome-keyring in a private D-Bus session
// (unlocked, and locked with nobody to unlock it), none at all, and a service that comes and goes,
// one start of the program after another and while one start runs.
#include "child_process.hpp"
#include "env_support.hpp"
#include "log.hpp"
#include "platform/secret_service.hpp"
#include "private_bus.hpp"
#include "secrets.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace quornvale_desktop_lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quornvale_tap::testing::ChildProcess;
using testing::ScopedEnv;
using testing::TempDir;

fs::path secrets_folder(const fs::path& home) { return home / "Library/Application Support/Quornvale"; }

std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Writes `text` to `path` as another local user (nobody) would, in a folder open to everyone.
void plant_as_nobody(const fs::path& path, const std::string& text) {
  ChildProcess planting({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                         "umask 022 && printf %s \"$1\" >\"$0\"", path.string(), text});
  const auto status = planting.wait(10s);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "planting needs root";
}

class Secrets : public ::testing::Test {
 protected:
  Secrets() { env_.set("HOME", home_.path().string()); }

  fs::path older_file(const std::string& key) const { return secrets_folder(home_.path()) / (key + ".secret"); }

  TempDir home_;
  ScopedEnv env_;
  platform::SecretServiceKeyring keyring_;
};

TEST_F(Secrets, KeysAndValuesAreValidated) {
  const std::string long_ok(64, 'a');
  const std::string too_long(65, 'a');
  struct Case {
    std::string key;
    std::string value;
    std::string error;  // empty: stored
  };
  const Case cases[] = {
      {long_ok, "v", ""},
      {"a-b_c.d9", "v", ""},
      {"..", "v", ""},
      {too_long, "v", "bad key"},
      {"", "v", "bad key"},
      {"has space", "v", "bad key"},
      {"a/b", "v", "bad key"},
      {"clé", "v", "bad key"},
      {"size", std::string(8192, 'x'), ""},
      {"size", std::string(8193, 'x'), "value too large"},
      {"bad key", std::string(8193, 'x'), "value too large"},  // the size is tested first
  };
  for (const auto& c : cases) {
    const auto stored = secret_set(keyring_, c.key, c.value);
    EXPECT_EQ(stored ? "" : stored.error().message(), c.error) << c.key;
    if (!c.error.empty()) {
      if (c.error == "bad key") {
        EXPECT_EQ(secret_get(keyring_, c.key).error().message(), "bad key");
      }
      continue;
    }
    const auto read = secret_get(keyring_, c.key);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->value_or("<none>"), c.value);
    EXPECT_FALSE(fs::exists(older_file(c.key)));
    EXPECT_TRUE(secret_delete(keyring_, c.key));
  }
}

TEST_F(Secrets, StoreReadDeleteRoundTrip) {
  for (const auto* key : {"never-stored", "session"}) {
    const auto none = secret_get(keyring_, key);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_TRUE(secret_delete(keyring_, key));
  }
  const std::string token = "tok\xC3\xA9n with a \"quote\"\nand a line";
  ASSERT_TRUE(secret_set(keyring_, "session", "first"));
  ASSERT_TRUE(secret_set(keyring_, "session", token));
  EXPECT_EQ(*secret_get(keyring_, "session"), token);
  ASSERT_TRUE(secret_delete(keyring_, "session"));
  EXPECT_EQ(*secret_get(keyring_, "session"), std::nullopt);
}

TEST_F(Secrets, OlderFilesMoveIntoTheStoreOnce) {
  fs::create_directories(older_file("session").parent_path());
  std::ofstream(older_file("session")) << "old-token";
  EXPECT_EQ(*secret_get(keyring_, "session"), "old-token");
  EXPECT_FALSE(fs::exists(older_file("session")));
  EXPECT_EQ(*secret_get(keyring_, "session"), "old-token");  // now from the store

  // Deleting removes both the item and a file that reappeared.
  std::ofstream(older_file("session")) << "stale";
  ASSERT_TRUE(secret_delete(keyring_, "session"));
  EXPECT_FALSE(fs::exists(older_file("session")));
  EXPECT_EQ(*secret_get(keyring_, "session"), std::nullopt);

  // Storing replaces what an older file said.
  std::ofstream(older_file("other")) << "stale";
  ASSERT_TRUE(secret_set(keyring_, "other", "fresh"));
  EXPECT_FALSE(fs::exists(older_file("other")));
  EXPECT_EQ(*secret_get(keyring_, "other"), "fresh");
  ASSERT_TRUE(secret_delete(keyring_, "other"));
}

// A value file whose bytes are no text (a value written by hand in another encoding, a damaged
// file) holds no read up: it is set aside with one log line that shows none of it, the keyring's
// value is read, and a sign-out removes what was set aside.
TEST_F(Secrets, AFileThatHoldsNoTextIsSetAside) {
  ASSERT_TRUE(secret_set(keyring_, "session", "good"));
  const auto folder = secrets_folder(home_.path());
  const std::string bytes = "bad\xff-token-part";
  std::ofstream(older_file("session"), std::ios::binary) << bytes;
  const auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  quornvale_core::log::add_sink(log);
  const auto read = secret_get(keyring_, "session");
  quornvale_core::log::remove_sink(log);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "good");
  EXPECT_FALSE(fs::exists(older_file("session")));
  EXPECT_EQ(contents(folder / "session.secret.unreadable"), bytes);
  int told = 0;
  for (const auto& line : log->last_formatted()) {
    told += line.find("session.secret") != std::string::npos;
    EXPECT_EQ(line.find("token-part"), std::string::npos) << line;
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(*secret_get(keyring_, "session"), "good");

  ASSERT_TRUE(secret_delete(keyring_, "session"));
  EXPECT_FALSE(fs::exists(folder / "session.secret.unreadable"));
  EXPECT_EQ(*secret_get(keyring_, "session"), std::nullopt);
}

// Whatever lies at a key's file without being the user's own small regular file (a pipe, a link,
// a file too large to be a value, another user's file in a folder that was open to others) is no
// value: reading it holds nothing up, it is never returned nor moved into the keyring, and the
// next set takes its place.
void expect_odd_files_ignored(Keyring& keyring, const fs::path& home) {
  const auto folder = secrets_folder(home);
  const auto at = folder / "session.secret";
  const auto elsewhere = home / "elsewhere";
  std::ofstream(elsewhere) << "linked-token";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link to a file", [&] { fs::create_symlink(elsewhere, at); }},
      {"a file over the size of a value", [&] { std::ofstream(at) << std::string(8193, 'x'); }},
      {"another user's file", [&] { plant_as_nobody(at, "planted-token"); }},
  };
  // Others may pass through the home folder to the support folder.
  fs::permissions(home, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder open to everyone, as an older installation may have left it.
    fs::permissions(folder, fs::perms::all);
    c.make();
    const auto read = secret_get(keyring, "session");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, std::nullopt);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::remove(at);
    EXPECT_EQ(*secret_get(keyring, "session"), std::nullopt) << "nothing of it went into the keyring";

    fs::permissions(folder, fs::perms::all);
    c.make();
    ASSERT_TRUE(secret_set(keyring, "session", "mine"));
    EXPECT_EQ(*secret_get(keyring, "session"), "mine");
    ASSERT_TRUE(secret_delete(keyring, "session"));
  }
}

TEST_F(Secrets, OddFilesAreNoValues) { expect_odd_files_ignored(keyring_, home_.path()); }

// A write of a key's value file cut short (the program killed, the disk full) leaves its
// temporary file, which holds the value. The key's next read, store or delete removes such files
// of the user's own; anything else with a name like theirs stays, and no link is followed.
void expect_leftovers_removed(Keyring& keyring, const fs::path& home) {
  const auto folder = secrets_folder(home);
  const auto elsewhere = home / "elsewhere";
  const auto own_file = [](const fs::path& at) {
    std::ofstream(at) << "leftover-token";
    fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write);
  };
  struct Entry {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const Entry entries[] = {
      {"session.secret.Ab12Cd", own_file, true},
      {"session.secret.zzzzzz", own_file, true},
      {"session.secret.Ab12C", own_file, false},
      {"session.secret.Ab12Cde", own_file, false},
      {"session.secret.Ab-2Cd", own_file, false},
      {"session.secret.secret", own_file, false},  // the value of the key "session.secret"
      {"other.secret.Ab12Cd", own_file, false},    // another key's
      {"session.secret.Lk12Cd", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }, false},
      {"session.secret.Dr12Cd", [](const fs::path& at) { fs::create_directory(at); }, false},
      {"session.secret.Nb12Cd", [](const fs::path& at) { plant_as_nobody(at, "planted-token"); }, false},
  };
  struct Operation {
    const char* name;
    std::function<Result<void>()> run;
  };
  const Operation operations[] = {
      {"get",
       [&]() -> Result<void> {
         auto read = secret_get(keyring, "session");
         return read ? Result<void>() : read.take_error();
       }},
      {"set", [&] { return secret_set(keyring, "session", "mine"); }},
      {"delete", [&] { return secret_delete(keyring, "session"); }},
  };
  // Others may pass through the home folder to the support folder.
  fs::permissions(home, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::create_directories(folder);
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    std::ofstream(elsewhere) << "linked-token";
    fs::permissions(folder, fs::perms::all);
    for (const auto& e : entries) e.make(folder / e.name);
    const auto outcome = operation.run();
    ASSERT_TRUE(outcome) << outcome.error().message();
    for (const auto& e : entries) {
      EXPECT_EQ(fs::exists(fs::symlink_status(folder / e.name)), !e.removed) << e.name;
      fs::remove_all(folder / e.name);
    }
    EXPECT_EQ(contents(elsewhere), "linked-token");
    ASSERT_TRUE(secret_delete(keyring, "session"));
  }
}

TEST_F(Secrets, LeftoversOfCutShortWritesGo) { expect_leftovers_removed(keyring_, home_.path()); }

// Run where no Secret Service answers (no session bus, or a bus without one): secrets are kept in
// owner-only files of the support folder, one per key.
class NoSecretService : public Secrets {};

TEST_F(NoSecretService, SecretsAreKeptInOwnerOnlyFiles) {
  const auto folder = secrets_folder(home_.path());
  auto& keyring = keyring_;

  const auto none = secret_get(keyring, "session");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);
  const std::string token = "tok\xC3\xA9n with a \"quote\"\nand a line";
  ASSERT_TRUE(secret_set(keyring, "session", "first"));
  const auto stored = secret_set(keyring, "session", token);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*secret_get(keyring, "session"), token);
  EXPECT_EQ(contents(folder / "session.secret"), token);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "session.secret").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"session.secret"}) << "nothing left of the writing";

  ASSERT_TRUE(secret_delete(keyring, "session"));
  EXPECT_EQ(*secret_get(keyring, "session"), std::nullopt);
  EXPECT_FALSE(fs::exists(folder / "session.secret"));
  EXPECT_TRUE(secret_delete(keyring, "never-stored"));

  // A file that cannot be written says why, without the value.
  fs::create_directories(folder / "other.secret");
  const auto refused = secret_set(keyring, "other", "secret-value-123");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("secret-value-123"), std::string::npos) << refused.error().message();
  EXPECT_EQ(secret_set(keyring, "bad/key", "v").error().message(), "bad key");
}

TEST_F(NoSecretService, OddFilesAreNoValues) { expect_odd_files_ignored(keyring_, home_.path()); }

TEST_F(NoSecretService, LeftoversOfCutShortWritesGo) { expect_leftovers_removed(keyring_, home_.path()); }

// Run with the keyring locked and nobody to unlock it: the keyring's refusal stands, and no file
// takes its place.
TEST(LockedKeyring, RefusesWithoutFallingBackToFiles) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  platform::SecretServiceKeyring keyring;
  ASSERT_TRUE(secret_set(keyring, "session", "before-the-lock"));
  ASSERT_EQ(std::system("dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);
  const auto refused = secret_set(keyring, "session", "after-the-lock");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("after-the-lock"), std::string::npos);
  EXPECT_FALSE(fs::exists(secrets_folder(home.path()) / "session.secret"));
}

// The desktop that one start of the program meets.
enum class Session {
  keyring,     // gnome-keyring with the user's login keyring, unlocked
  locked,      // the same keyring, locked, and nothing to ask for its password
  no_keyring,  // gnome-keyring without any keyring to store into
  away,        // a session bus without a Secret Service
};

// A private session bus and, but for `away`, gnome-keyring on it, keeping its keyrings under
// `data` (the login keyring is made, or unlocked, with a throw-away password). The keyring daemon
// can end and start again on the same bus, as a desktop's does when it crashes or is updated.
class DesktopSession {
 public:
  DesktopSession(Session kind, const fs::path& home, const fs::path& data) : kind_(kind), home_(home), data_(data) {
    if (kind != Session::away) start_keyring();
  }

  ~DesktopSession() { stop_keyring(); }

  const std::string& bus() const { return bus_.address(); }
  bool ready() const { return !bus_.address().empty() && (!keyring_ || serves_); }
  bool keyring_running() const { return keyring_.has_value(); }

  // Starts the keyring daemon; whether it has come to serve.
  bool start_keyring() {
    const bool unlock = kind_ == Session::keyring;
    std::vector<std::string> argv{"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets",
                                  "--control-directory=" + (home_ / "keyring-control").string()};
    if (unlock) argv.push_back("--unlock");
    keyring_.emplace(argv,
                     std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "HOME=" + home_.string(),
                                              "XDG_DATA_HOME=" + data_.string()},
                     true);
    serves_ = false;
    if (unlock && ::write(keyring_->input_fd(), "throwaway", 9) != 9) return false;
    keyring_->close_input();
    serves_ = serves(unlock);
    return serves_;
  }

  // Ends the keyring daemon (its keyrings stay on disk) and waits for its end.
  void stop_keyring() {
    if (!keyring_) return;
    ::kill(keyring_->pid(), SIGTERM);
    keyring_->wait(5s);
    keyring_.reset();
  }

 private:
  // Whether the keyring daemon has come to serve the Secret Service on the bus: it answers, and
  // when it unlocks a keyring, that is the default one.
  bool serves(bool unlocked) const {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return false;
    bool serving = false;
    for (int i = 0; i < 200 && !serving; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
          "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      if (reply) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        serving = !unlocked || std::string_view(path) != "/";
        g_variant_unref(reply);
      }
      if (!serving) std::this_thread::sleep_for(50ms);
    }
    g_object_unref(connection);
    return serving;
  }

  Session kind_;
  fs::path home_;
  fs::path data_;
  testing::PrivateBus bus_;
  std::optional<ChildProcess> keyring_;
  bool serves_ = false;
};

constexpr std::string_view kStoreRun = "--store-run";

// One operation line of a store run: "get {key}", "set {key} {value}", "delete {key}" or
// "can_store"; its answer "value {text}", "none", "done", "yes", "no" or "error {text}".
std::string operate(Keyring& keyring, const std::string& line) {
  std::istringstream words(line);
  std::string operation, key, value;
  words >> operation >> key >> value;
  const auto done = [](const Result<void>& r) { return r ? std::string("done") : "error " + r.error().message(); };
  if (operation == "get") {
    const auto read = secret_get(keyring, key);
    return !read ? "error " + read.error().message() : *read ? "value " + **read : "none";
  }
  if (operation == "set") return done(secret_set(keyring, key, value));
  if (operation == "delete") return done(secret_delete(keyring, key));
  if (operation == "can_store") return keyring.can_store() ? "yes" : "no";
  return "error unknown operation";
}

// The store as one start of the program runs it: in a process of its own, whose session bus
// connection (and what libsecret keeps of the service) lasts as long as it runs, each operation
// on the store's thread. It takes one operation a line on standard input and answers the n-th on
// standard error as "answer {n}: {answer}".
int store_run() {
  platform::SecretServiceKeyring keyring;
  SecretStore store(keyring);
  std::string line;
  for (int n = 1; std::getline(std::cin, line); ++n) {
    std::promise<std::string> answer;
    store.post([&line](Keyring& k) -> Result<std::string> { return operate(k, line); },
               [&answer](Result<std::string> r) { answer.set_value(r ? *r : "error " + r.error().message()); });
    std::fprintf(stderr, "answer %d: %s\n", n, answer.get_future().get().c_str());
  }
  return 0;
}

// A store run (see `store_run`) on the session bus `bus` with the home folder `home`.
class StoreRun {
 public:
  StoreRun(const fs::path& home, const std::string& bus)
      : process_({fs::read_symlink("/proc/self/exe").string(), std::string(kStoreRun)},
                 {"HOME=" + home.string(), "DBUS_SESSION_BUS_ADDRESS=" + bus}, true) {}

  // The answer to one operation, or "no answer".
  std::string operate(const std::string& line) {
    const std::string request = line + "\n";
    if (::write(process_.input_fd(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      return "no answer";
    }
    const auto prefix = "answer " + std::to_string(++asked_) + ": ";
    const auto answer = process_.wait_for_line([&](const std::string& l) { return l.starts_with(prefix); }, 30s);
    return answer ? answer->substr(prefix.size()) : "no answer";
  }

 private:
  ChildProcess process_;
  int asked_ = 0;
};

// Starts of the program, one after another, each with the store's one operation, on desktops whose
// Secret Service comes and goes (the user's keyrings kept between them): whatever store answers,
// a read gives the newest value set, a delete holds in both stores, and a session whose keyring
// takes secrets leaves none readable in a file.
TEST(ServiceComesAndGoes, TheNewestValueWinsAndADeleteHolds) {
  struct Step {
    Session session;
    std::string operation;  // "get", "set" or "delete"
    std::string value;      // of a set
    std::string answer;     // "error" stands for any error
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  using enum Session;
  const Case cases[] = {
      {"a set while the service is away is newer",
       {{keyring, "set", "A", "done"},
        {away, "set", "B", "done"},
        {away, "get", "", "value B"},
        {keyring, "get", "", "value B"},
        {keyring, "get", "", "value B"}}},
      {"a delete while the service is away holds when it is back",
       {{keyring, "set", "A", "done"},
        {away, "delete", "", "done"},
        {away, "get", "", "none"},
        {keyring, "get", "", "none"},
        {keyring, "get", "", "none"}}},
      {"a set after a delete while away",
       {{keyring, "set", "A", "done"},
        {away, "delete", "", "done"},
        {away, "set", "B", "done"},
        {keyring, "get", "", "value B"}}},
      {"a delete of a value set while away",
       {{away, "set", "B", "done"},
        {keyring, "delete", "", "done"},
        {away, "get", "", "none"},
        {keyring, "get", "", "none"}}},
      {"a service with no keyring to store into counts as away",
       {{no_keyring, "set", "A", "done"},
        {no_keyring, "get", "", "value A"},
        {keyring, "get", "", "value A"},
        {keyring, "set", "B", "done"},
        {no_keyring, "get", "", "none"},
        {keyring, "get", "", "value B"}}},
      {"a locked keyring refuses, and a delete holds once it is unlocked",
       {{keyring, "set", "A", "done"},
        {locked, "set", "B", "error"},
        {keyring, "get", "", "value A"},
        {locked, "delete", "", "error"},
        {keyring, "get", "", "none"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    int fresh = 0;  // each service without a keyring starts from nothing
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.operation + " " + step.value);
      const auto data = home.path() / (step.session == no_keyring ? "empty-" + std::to_string(fresh++) : "data");
      const DesktopSession session(step.session, home.path(), data);
      ASSERT_TRUE(session.ready());
      StoreRun start(home.path(), session.bus());
      const auto answer = start.operate(step.operation + " session " + step.value);
      EXPECT_EQ(step.answer == "error" ? answer.substr(0, 5) : answer, step.answer);
      if (step.session == keyring) {
        EXPECT_FALSE(fs::exists(secrets_folder(home.path()) / "session.secret")) << "left readable in a file";
      }
    }
  }
}

// The keyring daemon ends and starts again (its keyrings kept) while one run of the store goes on:
// whichever call comes first after the restart, the new daemon serves it, and a value set while
// the daemon was away moves into it.
TEST(ServiceComesAndGoes, ARestartedKeyringServesTheRunningStore) {
  struct Step {
    std::string action;  // "stop", "start" or "restart" the keyring daemon, or an operation line of the store
    std::string answer;  // of an operation
  };
  const Step steps[] = {
      {"set session A", "done"},
      {"restart", ""},
      {"get session", "value A"},
      {"restart", ""},
      {"set session B", "done"},
      {"restart", ""},
      {"can_store", "yes"},
      {"restart", ""},
      {"delete session", "done"},
      {"get session", "none"},
      {"stop", ""},
      {"set session C", "done"},  // kept in a file meanwhile
      {"start", ""},
      {"get session", "value C"},
      {"restart", ""},
      {"get session", "value C"},
  };
  TempDir home;
  const auto folder = secrets_folder(home.path());
  DesktopSession session(Session::keyring, home.path(), home.path() / "data");
  ASSERT_TRUE(session.ready());
  StoreRun store(home.path(), session.bus());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    if (step.action == "stop" || step.action == "restart") session.stop_keyring();
    if (step.action == "start" || step.action == "restart") {
      ASSERT_TRUE(session.start_keyring());
    }
    if (step.answer.empty()) continue;
    EXPECT_EQ(store.operate(step.action), step.answer);
    if (session.keyring_running()) {
      EXPECT_FALSE(fs::exists(folder / "session.secret")) << "left readable in a file";
      EXPECT_FALSE(fs::exists(folder / "session.deleted")) << "a delete left for later";
    }
  }
}

}  // namespace
}  // namespace quornvale_desktop_lib

int main(int argc, char** argv) {
  // A store run that ended early makes writes to it fail rather than end the test.
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && argv[1] == quornvale_desktop_lib::kStoreRun) return quornvale_desktop_lib::store_run();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
