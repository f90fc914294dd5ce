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

// The unique bus name of the daemon that serves the Secret Service now; empty while none does.
std::string service_owner(GCancellable* cancellable) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
  if (!bus) return {};
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr);
  g_object_unref(bus);
  std::string owner;
  if (reply) {
    const gchar* name = nullptr;
    g_variant_get(reply, "(&s)", &name);
    owner = name;
    g_variant_unref(reply);
  }
  return owner;
}

}  // namespace

SecretServiceKeyring::SecretServiceKeyring() : cancellable_(g_cancellable_new()) {}

SecretServiceKeyring::~SecretServiceKeyring() { g_object_unref(cancellable_); }

// libsecret keeps its service proxies for the whole process, bound to the unique bus name and the
// session of the daemon that served when they were made. It drops them when that daemon leaves
// the bus, but only from the main context that was the thread's own when they were made, and the
// synchronous calls make them inside a private one that nobody runs again: a daemon that ends and
// comes back would fail every later call. So a call that failed when the daemon that served the
// call before no longer owns the name drops them, and is made once more with the daemon that
// serves now. A failure of the daemon that served before is its answer (a locked keyring, a
// prompt dismissed), and so is one of a daemon that came while none served (the proxies made
// while none did failed, and libsecret kept none of them): asking again would show a prompt twice.
template <typename Call>
auto SecretServiceKeyring::with_current_service(GError** error, Call call) {
  std::optional<std::string> before;
  {
    const std::lock_guard lock(mutex_);
    before = owner_;
  }
  auto result = call(error);
  auto owner = service_owner(cancellable_);
  const bool replaced = before && !before->empty() && *before != owner;
  if (*error && replaced && !g_cancellable_is_cancelled(cancellable_)) {
    g_clear_error(error);
    secret_service_disconnect();
    result = call(error);
    owner = service_owner(cancellable_);
  }
  const std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
  return result;
}

Result<std::optional<std::string>> SecretServiceKeyring::get(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  SecretValue* value = with_current_service(&error, [&](GError** failed) {
    return secret_password_lookup_binary_sync(schema(), cancellable_, failed, "service",
                                              std::string(kSecretService).c_str(), "account", name.c_str(), nullptr);
  });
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
  with_current_service(&error, [&](GError** failed) {
    return secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable_,
                                             failed, "service", std::string(kSecretService).c_str(), "account",
                                             name.c_str(), nullptr);
  });
  secret_value_unref(value);
  if (error) return take(error);
  return {};
}

Result<void> SecretServiceKeyring::remove(std::string_view account) {
  const std::string name(account);
  GError* error = nullptr;
  GList* left = with_current_service(&error, [&](GError** failed) -> GList* {
    secret_password_clear_sync(schema(), cancellable_, failed, "service", std::string(kSecretService).c_str(),
                               "account", name.c_str(), nullptr);
    if (*failed) return nullptr;
    // An item in a locked collection is left as it was, and nothing says so.
    return secret_password_search_sync(schema(), SECRET_SEARCH_ALL, cancellable_, failed, "service",
                                       std::string(kSecretService).c_str(), "account", name.c_str(), nullptr);
  });
  if (error) return take(error);
  const bool locked = left != nullptr;
  g_list_free_full(left, g_object_unref);
  if (locked) return Error("the keyring is locked");
  return {};
}

bool SecretServiceKeyring::can_store() {
  GError* error = nullptr;
  SecretCollection* collection = with_current_service(&error, [&](GError** failed) -> SecretCollection* {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable_, failed);
    if (!service) return nullptr;
    // No alias (a keyring never made, or its making dismissed) gives none without an error.
    SecretCollection* found = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, cancellable_, failed);
    g_object_unref(service);
    return found;
  });
  g_clear_error(&error);
  const bool found = collection != nullptr;
  if (collection) g_object_unref(collection);
  return found || g_cancellable_is_cancelled(cancellable_);
}

void SecretServiceKeyring::cancel() { g_cancellable_cancel(cancellable_); }

}  // namespace quornvale_desktop_lib::platform
