#pragma once
// The operating system's credential store, reduced to what the vault needs:
// read, write and delete one secret addressed by a service name and an
// account. The Secret Service implementation lives in
// secret_service_store.hpp; tests use MemoryCredentialStore.
//
// Implementations must be safe to call from any thread; the vault calls
// them only while it holds its own lock.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "core/secure_memory.hpp"

namespace mg::vault {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored bytes, or none when there is no such entry.
  // Errors: "keyring" with the store's message.
  virtual Result<std::optional<SecretBytes>> read(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the entry. Errors: "keyring".
  virtual Status write(std::string_view service, std::string_view account, std::span<const unsigned char> secret) = 0;
  // Deletes the entry; a missing entry is success. Errors: "keyring".
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

// The product name that prefixes every service name.
inline constexpr std::string_view kCredentialProduct = "Mossgate";
// The application identifier of the regular build.
inline constexpr std::string_view kBuiltInIdentifier = "com.brevok.mossgate";
// The account of the remembered vault key.
inline constexpr std::string_view kVaultKeyAccount = "vault-key";

// "Mossgate" for the built-in identifier, "Mossgate:<identifier>" for any
// other, so that differently identified builds never share entries.
std::string credential_service_for(std::string_view identifier);
// Sets the process-wide service name once; later calls change nothing.
void init_credential_service(std::string_view identifier);
// The process-wide service name ("Mossgate" until set).
std::string credential_service_name();

// The remembered data key: account "vault-key" under the current service.
Result<std::optional<SecretBytes>> keystore_get(CredentialStore& store);
Status keystore_set(CredentialStore& store, std::span<const unsigned char> key);
Status keystore_delete(CredentialStore& store);

// A legacy entry's text password, or none when it is absent, unreadable or
// not valid UTF-8 text.
std::optional<SecretString> read_legacy_credential(CredentialStore& store, std::string_view account);
// Deletes a legacy entry; every failure, a missing entry included, is ignored.
void delete_legacy_credential(CredentialStore& store, std::string_view account);

// An in-process store for tests and for machines without a credential
// service. `fail_with` makes every call fail with "keyring".
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<SecretBytes>> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::span<const unsigned char> secret) override;
  Status remove(std::string_view service, std::string_view account) override;

  void set_failing(bool failing);
  bool contains(std::string_view service, std::string_view account) const;
  std::size_t size() const;

 private:
  mutable Mutex mutex_;
  bool failing_ MG_GUARDED_BY(mutex_) = false;
  std::map<std::pair<std::string, std::string>, SecretBytes> entries_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg::vault
