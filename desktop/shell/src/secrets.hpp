#pragma once

#include "error.hpp"

#include <optional>
#include <string>
#include <string_view>

// The per-user secrets store: short texts under validated keys, kept in the desktop's secret
// service (one item per key, service "com.bellwarden.quornvale", account = the key). Where no
// such service answers, each value is a "{key}.secret" file in the secrets folder, readable by
// the user alone; a service that answers later takes these files over on first read, as it does
// those of older installations. Values never reach a log or an error text.
namespace quornvale_desktop_lib {

using quornvale_core::Result;

// The platform's item store for our service.
//
// Thread safety: implementations serialise their own item operations.
class Keyring {
 public:
  virtual ~Keyring() = default;
  // The item's data, or none when the account has no item.
  virtual Result<std::optional<std::string>> get(std::string_view account) = 0;
  // Replaces the item's data, adding the item when there is none.
  virtual Result<void> set(std::string_view account, std::string_view data) = 0;
  // Removes the item; an account without one is no error.
  virtual Result<void> remove(std::string_view account) = 0;
  // Whether a keyring service is there at all: asked after a failure, to tell a missing service
  // (the files take its place) from one that refused (a locked keyring, say).
  virtual bool answers() = 0;
};

inline constexpr std::string_view kSecretService = "com.bellwarden.quornvale";

Result<std::optional<std::string>> secret_get(Keyring& keyring, std::string_view key);
Result<void> secret_set(Keyring& keyring, std::string_view key, std::string_view value);
Result<void> secret_delete(Keyring& keyring, std::string_view key);

}  // namespace quornvale_desktop_lib
