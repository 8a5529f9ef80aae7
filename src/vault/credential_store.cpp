/*
 * Builds the service name under which the vault's secrets are stored, and provides a store that
 * lives in memory. The key and legacy helpers ask for the process-wide name on each call, so
 * init_credential_service has to run before the first of them; otherwise they use the default name
 * and may look in a different place later. The key helpers pass the store's errors on, whereas the
 * legacy ones turn them into absence or ignore them.
 */
#include "vault/credential_store.hpp"

#include <atomic>
#include <cstdint>

#include "core/utf8.hpp"

namespace mg::vault {
namespace {

struct ServiceName {
  Mutex mutex;
  std::optional<std::string> value MG_GUARDED_BY(mutex);
};

// A function-local static is built on first use, and C++ makes that safe between threads, so the
// name is usable even during other static initialisation.
ServiceName& service_name() {
  static ServiceName name;
  return name;
}

}  // namespace

std::string credential_service_for(std::string_view identifier) {
  if (identifier == kBuiltInIdentifier) return std::string(kCredentialProduct);
  return std::string(kCredentialProduct) + ":" + std::string(identifier);
}

void init_credential_service(std::string_view identifier) {
  auto& name = service_name();
  MutexLock lock(name.mutex);
  // Only an unset name is filled, so entries cannot move to another service in mid-run.
  if (!name.value) name.value = credential_service_for(identifier);
}

// Returns a copy made under the lock, so the store is called without holding this mutex.
std::string credential_service_name() {
  auto& name = service_name();
  MutexLock lock(name.mutex);
  return name.value.value_or(std::string(kCredentialProduct));
}

Result<std::optional<SecretBytes>> keystore_get(CredentialStore& store) {
  return store.read(credential_service_name(), kVaultKeyAccount);
}

Status keystore_set(CredentialStore& store, std::span<const unsigned char> key) {
  return store.write(credential_service_name(), kVaultKeyAccount, key);
}

Status keystore_delete(CredentialStore& store) { return store.remove(credential_service_name(), kVaultKeyAccount); }

std::optional<SecretString> read_legacy_credential(CredentialStore& store, std::string_view account) {
  auto value = store.read(credential_service_name(), account);
  // Two levels are tested: the outer one is a failed read, the inner one a missing entry. Both
  // give none, so the caller cannot tell them apart.
  if (!value || !*value) return std::nullopt;
  const SecretBytes& bytes = **value;
  // The vault writes only well-formed UTF-8, so a value that merely looks
  // like UTF-8 must stay out of it, or no later save of the vault could
  // succeed.
  if (!is_valid_utf8(bytes.as_string_view())) return std::nullopt;
  return SecretString(bytes.as_string_view());
}

void delete_legacy_credential(CredentialStore& store, std::string_view account) {
  (void)store.remove(credential_service_name(), account);
}

Result<std::optional<SecretBytes>> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  MutexLock lock(mutex_);
  if (failing_) return fail(keyring_error("credential store unavailable"));
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<SecretBytes>();
  // Hands out a copy, so later writes or removals do not affect what the caller holds.
  return std::optional<SecretBytes>(it->second);
}

Status MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                    std::span<const unsigned char> secret) {
  MutexLock lock(mutex_);
  if (failing_) return fail(keyring_error("credential store unavailable"));
  // operator[] creates the entry if needed, and the assignment replaces an older secret.
  entries_[{std::string(service), std::string(account)}] = SecretBytes(secret);
  return {};
}

Status MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  MutexLock lock(mutex_);
  if (failing_) return fail(keyring_error("credential store unavailable"));
  // Erasing a key that is not there does nothing, which makes removing a missing entry a success.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

// Entries are kept while the store is failing and can be read again once the flag is cleared.
void MemoryCredentialStore::set_failing(bool failing) {
  MutexLock lock(mutex_);
  failing_ = failing;
}

// Does not look at failing_, so the contents can be inspected even while reads and writes fail;
// size does the same.
bool MemoryCredentialStore::contains(std::string_view service, std::string_view account) const {
  MutexLock lock(mutex_);
  return entries_.contains({std::string(service), std::string(account)});
}

std::size_t MemoryCredentialStore::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace mg::vault
