#include "env_support.hpp"
#include "platform/secret_service.hpp"
#include "secrets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace quornvale_desktop_lib {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class Secrets : public ::testing::Test {
 protected:
  Secrets() { env_.set("HOME", home_.path().string()); }

  fs::path older_file(const std::string& key) const {
    return home_.path() / "Library/Application Support/Quornvale" / (key + ".secret");
  }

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

TEST_F(Secrets, AnOlderFileThatCannotBeReadIsAnError) {
  fs::create_directories(older_file("session"));  // a folder where the file would be
  const auto read = secret_get(keyring_, "session");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Is a directory (os error 21)");
}

TEST_F(Secrets, NoHomeDirectory) {
  env_.set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);
  EXPECT_EQ(secret_get(keyring_, "session").error().message(), "no home directory");
  EXPECT_EQ(secret_set(keyring_, "session", "v").error().message(), "no home directory");
  EXPECT_EQ(secret_delete(keyring_, "session").error().message(), "no home directory");
}

// Run where no Secret Service answers (no session bus, or a bus without one): secrets are kept in
// owner-only files of the support folder, one per key.
TEST(NoSecretService, SecretsAreKeptInOwnerOnlyFiles) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  const auto folder = home.path() / "Library/Application Support/Quornvale";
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
  EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/Quornvale/session.secret"));
}

}  // namespace
}  // namespace quornvale_desktop_lib
