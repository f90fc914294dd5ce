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

Result<std::optional<std::string>> SecretServiceKeyring::get(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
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
  secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                    "service", std::string(kSecretService).c_str(), "account", name.c_str(), nullptr);
  secret_value_unref(value);
  if (error) return take(error);
  return {};
}

Result<void> SecretServiceKeyring::remove(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", std::string(kSecretService).c_str(), "account",
                             name.c_str(), nullptr);
  if (error) return take(error);
  return {};
}

bool SecretServiceKeyring::answers() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  constexpr int kTimeoutMs = 5000;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
      nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace quornvale_desktop_lib::platform
