#pragma once

#include "error.hpp"

#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The per-user secrets store: short texts under validated keys, kept in the desktop's secret
// service (one item per key, service "com.bellwarden.quornvale", account = the key). Where no
// such service answers, or it has no keyring to store into, each value is a "{key}.secret" file in
// the secrets folder, readable by the user alone. The newest value wins across the two: a file is
// only ever written while the service cannot take it, so a file that is there is newer than the
// service's item, and a service that can store takes it over on the next read. A delete that the
// service cannot take (it is away, or its keyring is locked) leaves a "{key}.deleted" mark, which
// removes the item once it can. Every operation on a key first removes the temporary files that
// writes of its value file left when they were cut short. Values never reach a log or an error
// text.
namespace quornvale_desktop_lib {

using quornvale_core::Result;

// The platform's item store for our service.
//
// Thread safety: implementations serialise their own item operations; `cancel` from any thread.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // The item's data, or none when the account has no item.
  virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
  // Replaces the item's data, adding the item when there is none.
  virtual Result<void> set(std::string_view account, std::string_view data) = 0;
  // Removes the item; an account without one is no error, an item that stays (in a locked
  // keyring) is one.
  virtual Result<void> remove(std::string_view account) = 0;
  // Whether a service answers with a keyring to store into. Asked after a failure, to tell a
  // service that is missing or cannot store (the files take its place) from one that refused (a
  // locked keyring whose unlock was dismissed, say), and before a file's value moves in, so that
  // reading never asks the user to make a keyring.
  virtual bool can_store() = 0;
  // Ends a call that waits (on a password prompt, say) and every later one at once: the program
  // is ending.
  virtual void cancel() = 0;
};

inline constexpr std::string_view kSecretService = "com.bellwarden.quornvale";

Result<std::optional<std::string>> secret_get(Keyring& keyring, std::string_view key);
Result<void> secret_set(Keyring& keyring, std::string_view key, std::string_view value);
Result<void> secret_delete(Keyring& keyring, std::string_view key);

// Runs the store's operations one at a time, in the order they were posted, on a thread of their
// own: a keyring call can wait on a password prompt for as long as the user takes, and must hold
// neither the windows nor the runtime meanwhile, while a read that follows a write must see it.
//
// Thread safety: `post` from any thread. Destroying it cancels the keyring's pending call and
// drops the jobs not yet started.
class SecretStore {
 public:
  explicit SecretStore(Keyring& keyring) : keyring_(keyring) {}
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Runs `job` after every job posted before it and hands its outcome to `done`, on the store's
  // thread; a job that throws ends as an error.
  void post(std::function<Result<std::string>(Keyring&)> job, std::function<void(Result<std::string>)> done);

 private:
  Keyring& keyring_;
  boost::asio::thread_pool thread_{1};
};

}  // namespace quornvale_desktop_lib
