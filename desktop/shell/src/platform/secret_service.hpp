#pragma once

#include "secrets.hpp"

namespace quornvale_desktop_lib::platform {

// The keyring on the desktop's Secret Service (libsecret): one item per account with the
// attributes service and account. Failures come back as the service's own message.
//
// Thread safety: any thread; each call is one synchronous request to the service.
class SecretServiceKeyring final : public Keyring {
 public:
  Result<std::optional<std::string>> get(std::string_view account) override;
  Result<void> set(std::string_view account, std::string_view data) override;
  Result<void> remove(std::string_view account) override;
  // A session bus answers and someone owns the Secret Service's name on it (a service that the
  // bus starts on demand has been started by the failed call before).
  bool answers() override;
};

}  // namespace quornvale_desktop_lib::platform
