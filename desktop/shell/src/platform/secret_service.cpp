#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace quornvale_desktop_lib::platform {
namespace {

using quornvale_core::Error;

const SecretSchema* schema() {
  static const SecretSchema instance = {
      "com.bellwarden.quornvale.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &instance;
}

// Takes ownership of a GError and turns it into our error with the service's message.
Error take(GError* error) {
  Error out(error->message ? error->message : "secret service error");
  g_error_free(error);
  return out;
}

}  // namespace

SecretServiceKeyring::SecretServiceKeyring() : cancellable_(g_cancellable_new()) {}

SecretServiceKeyring::~SecretServiceKeyring() { g_object_unref(cancellable_); }

Result<std::optional<std::string>> SecretServiceKeyring::get(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), cancellable_, &error, "service",
                                                          std::string(kSecretService).c_str(), "account",
                                                          name.c_str(), nullptr);
  if (error) return take(error);
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::optional<std::string> text(std::string(data, length));
  secret_value_unref(value);
  return text;
}

Result<void> SecretServiceKeyring::set(std::string_view account, std::string_view data) {
  const std::string name(account);
  const std::string label = "Quornvale: " + name;
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  GError* error = nullptr;
  // Storing with the same attributes replaces the existing item.
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable_, &error,
                                    "service", std::string(kSecretService).c_str(), "account", name.c_str(), nullptr);
  secret_value_unref(value);
  if (error) return take(error);
  return {};
}

Result<void> SecretServiceKeyring::remove(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), cancellable_, &error, "service", std::string(kSecretService).c_str(), "account",
                             name.c_str(), nullptr);
  if (error) return take(error);
  // An item in a locked collection is left as it was, and nothing says so.
  GList* left = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, cancellable_, &error, "service",
                                            std::string(kSecretService).c_str(), "account", name.c_str(), nullptr);
  if (error) return take(error);
  const bool locked = left != nullptr;
  g_list_free_full(left, g_object_unref);
  if (locked) return Error("the keyring is locked");
  return {};
}

bool SecretServiceKeyring::can_store() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable_, &error);
  // No alias (a keyring never made, or its making dismissed) gives none without an error.
  SecretCollection* collection =
      service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                 cancellable_, &error)
              : nullptr;
  g_clear_error(&error);
  if (service) g_object_unref(service);
  const bool found = collection != nullptr;
  if (collection) g_object_unref(collection);
  return found || g_cancellable_is_cancelled(cancellable_);
}

void SecretServiceKeyring::cancel() { g_cancellable_cancel(cancellable_); }

}  // namespace quornvale_desktop_lib::platform
