/*
 * Stores one WebDAV password per user name, either in a mutex-guarded map or as a Secret Service
 * item reached through libsecret. The two functions at the end each build one kind of store and
 * take its starting values from the process environment. The Secret Service methods share one
 * path: refuse empty attributes, make a blocking libsecret call, then turn its GError into a
 * failure text. Storing, reading and removing must pass the same schema and the same service and
 * account pair, or they would no longer meet on the same item.
 */
#include "src/sync/credentials.h"

#include <libsecret/secret.h>

#include "kit/utf8.h"
#include "src/base/paths.h"
#include "src/sync/sync_services.h"

namespace varnel {
namespace {

// Built once, on the first call, even when several threads arrive together. `built{}` zeroes the
// unused attribute slots, and the null name after "account" is what ends the list for libsecret.
const SecretSchema& webdav_schema() {
  static const SecretSchema schema = [] {
    SecretSchema built{};
    built.name = "com.varnel.webdav";
    // With this flag libsecret matches the schema name too, so renaming the schema would hide the
    // items already stored.
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Passwords from libsecret go back through its own free function, which wipes the memory first;
// g_free would leave the text behind.
struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// Takes null as well and then speaks of an "unknown error". The error's domain picks the prefix,
// so an error of libsecret's own domain gets the second one.
std::string error_text(const GError* error) {
  const std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  // A missing session bus or Secret Service means the store could not be reached at all.
  if (error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) {
    return "Couldn't access platform secure storage: " + message;
  }
  return "Platform secure storage failure: " + message;
}

Status check_attributes(const std::string& service, const std::string& user) {
  if (service.empty()) return fail("Attribute service is invalid: cannot be empty");
  if (user.empty()) return fail("Attribute user is invalid: cannot be empty");
  return ok();
}

// A variable that is not valid UTF-8 counts as unset. An empty value can pass through, so the
// callers test for it themselves.
std::optional<std::string> env_text(const paths::Environment& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  if (!value || !kit::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

Status MemoryCredentialStore::set(const std::string& user, const std::string& password) {
  const std::lock_guard lock(m_mutex);
  m_passwords[user] = password;
  return ok();
}

// Hands out a copy made under the lock, so no reference into the map outlives it.
Result<std::optional<std::string>> MemoryCredentialStore::get(const std::string& user) {
  const std::lock_guard lock(m_mutex);
  const auto found = m_passwords.find(user);
  if (found == m_passwords.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Status MemoryCredentialStore::remove(const std::string& user) {
  const std::lock_guard lock(m_mutex);
  m_passwords.erase(user);
  return ok();
}

Status SecretServiceCredentialStore::set(const std::string& user, const std::string& password) {
  if (Status valid = check_attributes(m_service, user); !valid) return valid;
  GError* raw = nullptr;
  const std::string label = "Varnel WebDAV password (" + user + ")";
  // The attributes are name and value pairs of C strings ended by a null pointer. An item with the
  // same attributes is replaced, not doubled.
  secret_password_store_sync(&webdav_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                             &raw, "service", m_service.c_str(), "account", user.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return fail(error_text(error.get()));
  return ok();
}

Result<std::optional<std::string>> SecretServiceCredentialStore::get(const std::string& user) {
  if (Status valid = check_attributes(m_service, user); !valid) return fail(valid.error());
  GError* raw = nullptr;
  PasswordPtr password(secret_password_lookup_sync(&webdav_schema(), nullptr, &raw, "service", m_service.c_str(),
                                                   "account", user.c_str(), nullptr));
  // Taken over only after the call, which is what fills `raw`.
  ErrorPtr error(raw);
  if (error) return fail(error_text(error.get()));
  // Null without an error means that no item matched, which is an answer and not a failure.
  if (!password) return std::optional<std::string>();
  std::string text(password.get());
  if (!kit::is_valid_utf8(text)) return fail("Data is not UTF-8 encoded");
  return std::optional<std::string>(std::move(text));
}

Status SecretServiceCredentialStore::remove(const std::string& user) {
  if (Status valid = check_attributes(m_service, user); !valid) return valid;
  GError* raw = nullptr;
  // The call's own result is left aside: it is false also when nothing matched, and that counts as
  // success here. Only `raw` tells of a failure.
  secret_password_clear_sync(&webdav_schema(), nullptr, &raw, "service", m_service.c_str(), "account", user.c_str(),
                             nullptr);
  ErrorPtr error(raw);
  if (error) return fail(error_text(error.get()));
  return ok();
}

std::shared_ptr<CredentialStore> memory_credential_store() {
  const paths::Environment& env = paths::process_environment();
  auto store = std::make_shared<MemoryCredentialStore>();
  if (std::optional<std::string> password = env_text(env, "SYNC_MEMORY_PASSWORD")) {
    std::optional<std::string> user = env_text(env, "SYNC_USERNAME");
    (void)store->set(user && !user->empty() ? *user : "e2e", *password);
  }
  return store;
}

std::shared_ptr<CredentialStore> keyring_credential_store() {
  const paths::Environment& env = paths::process_environment();
  std::optional<std::string> service = env_text(env, "SYNC_KEYRING_SERVICE");
  // An empty name falls back to the default too, since check_attributes would refuse it on every
  // call. Items are found by this name, so another default would no longer find passwords stored
  // under the old one.
  return std::make_shared<SecretServiceCredentialStore>(service && !service->empty() ? *service : "orvest.webdav");
}

}  // namespace varnel
