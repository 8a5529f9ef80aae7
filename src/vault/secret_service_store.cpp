/*
 * Reads, writes and deletes binary secrets through libsecret's blocking calls. The three
 * operations address an entry by the same schema and the same pair of attributes, so what write
 * stores is what read and remove find. Each call copies its arguments into terminated strings,
 * passes a fresh error pointer and turns a reported error into a "keyring" error through
 * take_error.
 */
#include "vault/secret_service_store.hpp"

#include <libsecret/secret.h>

namespace mg::vault {
namespace {

// Both the schema name and the attribute names take part in matching, so changing either would
// make entries stored earlier unreachable. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema definition = {"com.brevok.mossgate.Credential",
                                          SECRET_SCHEMA_NONE,
                                          {
                                              {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          },
                                          0,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};
  return &definition;
}

// Takes ownership of the error: the message is copied first, then the GError is freed, so the
// caller must not use it again. A null error is accepted and gives the text "unknown failure".
AppError take_error(GError* error) {
  AppError out = keyring_error(error != nullptr && error->message != nullptr ? error->message : "unknown failure");
  if (error != nullptr) g_error_free(error);
  return out;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string collection) : collection_(std::move(collection)) {}

Result<std::optional<SecretBytes>> SecretServiceStore::read(std::string_view service, std::string_view account) {
  // A string_view need not end in a zero byte, and the C interface needs strings that do.
  std::string svc(service), acc(account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", svc.c_str(), "account",
                                                          acc.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error));
  // No value and no error means that no entry matched, which is a success with an empty optional.
  if (value == nullptr) return std::optional<SecretBytes>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to the SecretValue, so they are copied before the reference is dropped. The
  // explicit length keeps zero bytes inside a binary secret.
  SecretBytes out(std::string_view(bytes, length));
  secret_value_unref(value);
  return std::optional<SecretBytes>(std::move(out));
}

Status SecretServiceStore::write(std::string_view service, std::string_view account,
                                 std::span<const unsigned char> secret) {
  std::string svc(service), acc(account);
  // Only for display in keyring tools; lookups go by the attributes. Account "key" and service
  // "app" give "key.app".
  std::string label = acc + "." + svc;
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  std::string collection = collection_ == "default"   ? SECRET_COLLECTION_DEFAULT
                           : collection_ == "session" ? SECRET_COLLECTION_SESSION
                                                      : collection_;
  gboolean ok = secret_password_store_binary_sync(schema(), collection.c_str(), label.c_str(), value, nullptr, &error,
                                                  "service", svc.c_str(), "account", acc.c_str(), nullptr);
  // Released before the result is examined, so the success and failure paths both free it.
  secret_value_unref(value);
  // A false result without an error object also counts as a failure; take_error handles the null
  // pointer.
  if (!ok || error != nullptr) return fail(take_error(error));
  return {};
}

Status SecretServiceStore::remove(std::string_view service, std::string_view account) {
  std::string svc(service), acc(account);
  GError* error = nullptr;
  // FALSE without an error means nothing matched: already deleted.
  secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error));
  return {};
}

}  // namespace mg::vault
