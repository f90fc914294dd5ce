// The secrets store against real Secret Services: gnome-keyring in a private D-Bus session
// (unlocked, and locked with nobody to unlock it), none at all, and, one start of the program
// after another, a service that comes and goes.
#include "child_process.hpp"
#include "env_support.hpp"
#include "platform/secret_service.hpp"
#include "private_bus.hpp"
#include "secrets.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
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

  std::ofstream(older_file("binary")) << "\xff\xfe";
  const auto unreadable = secret_get(keyring_, "binary");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "stream did not contain valid UTF-8");
  EXPECT_TRUE(fs::exists(older_file("binary")));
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
      {"another user's file",
       [&] {
         // Another local user (nobody) plants it, as the open folder lets anyone.
         ChildProcess planting({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                "umask 022 && printf planted-token >\"$0\"", at.string()});
         const auto status = planting.wait(10s);
         ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "planting needs root";
       }},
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

// Run where no Secret Service answers (no session bus, or a bus without one): secrets are kept in
// owner-only files of the support folder, one per key.
TEST(NoSecretService, SecretsAreKeptInOwnerOnlyFiles) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  const auto folder = secrets_folder(home.path());
  platform::SecretServiceKeyring keyring;

  const auto none = secret_get(keyring, "session");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);
  const std::string token = "tok\xC3\xA9n with a \"quote\"\nand a line";
  ASSERT_TRUE(secret_set(keyring, "session", "first"));
  const auto stored = secret_set(keyring, "session", token);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*secret_get(keyring, "session"), token);
  std::ifstream file(folder / "session.secret", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), token);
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

TEST(NoSecretService, OddFilesAreNoValues) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  platform::SecretServiceKeyring keyring;
  expect_odd_files_ignored(keyring, home.path());
}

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
// `data` (the login keyring is made, or unlocked, with a throw-away password).
class DesktopSession {
 public:
  DesktopSession(Session kind, const fs::path& home, const fs::path& data) {
    if (kind == Session::away) return;
    const bool unlock = kind == Session::keyring;
    std::vector<std::string> argv{"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets",
                                  "--control-directory=" + (home / "keyring-control").string()};
    if (unlock) argv.push_back("--unlock");
    keyring_.emplace(argv,
                     std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "HOME=" + home.string(),
                                              "XDG_DATA_HOME=" + data.string()},
                     true);
    if (unlock && ::write(keyring_->input_fd(), "throwaway", 9) != 9) return;
    keyring_->close_input();
    serves_ = serves(unlock);
  }

  ~DesktopSession() {
    if (!keyring_) return;
    ::kill(keyring_->pid(), SIGTERM);
    keyring_->wait(5s);
  }

  const std::string& bus() const { return bus_.address(); }
  bool ready() const { return !bus_.address().empty() && (!keyring_ || serves_); }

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

  testing::PrivateBus bus_;
  std::optional<ChildProcess> keyring_;
  bool serves_ = false;
};

constexpr std::string_view kStoreOperation = "--store-operation";

// One operation of the store, made as a start of the program makes it: in a process of its own,
// whose session bus connection (and what libsecret knows of the service) lasts as long as it runs.
// Its answer, on standard error: "value {text}", "none", "done" or "error {text}".
int store_operation(const std::vector<std::string>& args) {
  platform::SecretServiceKeyring keyring;
  const auto& operation = args.at(0);
  const auto& key = args.at(1);
  std::string answer = "error unknown operation";
  const auto done = [](const Result<void>& r) { return r ? std::string("done") : "error " + r.error().message(); };
  if (operation == "get") {
    const auto value = secret_get(keyring, key);
    answer = !value ? "error " + value.error().message() : *value ? "value " + **value : "none";
  } else if (operation == "set") {
    answer = done(secret_set(keyring, key, args.at(2)));
  } else if (operation == "delete") {
    answer = done(secret_delete(keyring, key));
  }
  std::fprintf(stderr, "answer: %s\n", answer.c_str());
  return 0;
}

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
  const auto self = fs::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    int fresh = 0;  // each service without a keyring starts from nothing
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.operation + " " + step.value);
      const auto data = home.path() / (step.session == no_keyring ? "empty-" + std::to_string(fresh++) : "data");
      const DesktopSession session(step.session, home.path(), data);
      ASSERT_TRUE(session.ready());
      std::vector<std::string> argv{self, std::string(kStoreOperation), step.operation, "session"};
      if (step.operation == "set") argv.push_back(step.value);
      ChildProcess start(argv, {"HOME=" + home.path().string(), "DBUS_SESSION_BUS_ADDRESS=" + session.bus()});
      const auto line = start.wait_for_line([](const std::string& l) { return l.starts_with("answer: "); }, 30s);
      ASSERT_TRUE(line) << "the store did not answer";
      const auto answer = line->substr(std::string("answer: ").size());
      EXPECT_EQ(step.answer == "error" ? answer.substr(0, 5) : answer, step.answer);
      if (step.session == keyring) {
        EXPECT_FALSE(fs::exists(secrets_folder(home.path()) / "session.secret")) << "left readable in a file";
      }
    }
  }
}

}  // namespace
}  // namespace quornvale_desktop_lib

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == quornvale_desktop_lib::kStoreOperation) {
    return quornvale_desktop_lib::store_operation(std::vector<std::string>(argv + 2, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
