#pragma once

#include "secrets.hpp"

#include <mutex>
#include <optional>
#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _GError GError;

namespace quornvale_desktop_lib::platform {

// The keyring on the desktop's Secret Service (libsecret): one item per account with the
// attributes service and account, stored into the service's default collection. Failures come
// back as the service's own message; a call that failed after the daemon that served the call
// before left the bus (and maybe came back) is made once more with the daemon that serves now.
//
// Thread safety: any thread; each call is one synchronous request to the service, which may wait
// on a password prompt until the user answers it or `cancel` is called.
class SecretServiceKeyring final : public Keyring {
 public:
  SecretServiceKeyring();
  ~SecretServiceKeyring() override;
  SecretServiceKeyring(const SecretServiceKeyring&) = delete;
  SecretServiceKeyring& operator=(const SecretServiceKeyring&) = delete;

  Result<std::optional<std::string>> get(std::string_view account) override;
  Result<void> set(std::string_view account, std::string_view data) override;
  Result<void> remove(std::string_view account) override;
  // The service answers and its default collection exists (locked or not): a service that the
  // bus starts on demand has been started by the failed call before. Once cancelled, true: a call
  // cut short by the program's end is no reason to write a file.
  bool can_store() override;
  void cancel() override;

 private:
  // Runs one libsecret call, and once more when the daemon that served before has gone.
  template <typename Call>
  auto with_current_service(GError** error, Call call);

  GCancellable* cancellable_;
  std::mutex mutex_;
  // The unique bus name of the daemon that served the last call, empty when none did; guarded by mutex_.
  std::optional<std::string> owner_;
};

}  // namespace quornvale_desktop_lib::platform
