#pragma once
// VaultState: the credential vault of one application, made by its setup
// hook (app/setup.hpp) for the application's data folder: the program has
// one, and each test harness its own.
//
// One blocking mutex guards everything: the path of "vault.bin", the
// unlocked contents, the reveal deadline, the credential store, the cost
// parameters of new headers, and the file calls and clock it was made with
// (the application Env's). Vault commands hold it for their whole run,
// except for a key's derivation from a password (a fraction of a second to
// seconds, and 64 MiB): that runs outside it, one derivation at a time
// under the derivation lock (taken before the vault's lock, never inside
// it), so that the status, the secrets and every call that only reads them
// never wait behind a derivation. A command that derived outside re-checks
// what it read before it changes anything. The saved-connection store and
// the AI settings take the vault's lock around their secret operations and
// never across a network wait, and never together with a lock of the
// application state.
//
// Whether the vault is missing, locked or unlocked is derived at every call:
// unlocked while contents are held, otherwise missing or locked depending on
// whether "vault.bin" exists.
//
// Every change of the secrets ends with one rewrite of "vault.bin"; the
// in-memory change stays when that write fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/mutex.hpp"
#include "ipc/reply_spec.hpp"
#include "vault/credential_store.hpp"
#include "vault/secret_map.hpp"
#include "vault/vault_file.hpp"

namespace mg::vault {

// How long a successful authorization opens the reveal window.
inline constexpr std::chrono::seconds kRevealWindow{120};
// New passwords have at least this many characters (Unicode scalar values).
inline constexpr std::size_t kMinPasswordLength = 8;

enum class VaultStatusKind { missing, locked, unlocked };

struct VaultStatus {
  VaultStatusKind status = VaultStatusKind::missing;
  bool authorized = false;
  std::int64_t migrated = 0;
  friend bool operator==(const VaultStatus&, const VaultStatus&) = default;
};
// {"status", "authorized", "migrated"}
const ipc::ReplySpec<VaultStatus>& reply_spec(std::type_identity<VaultStatus>);
VaultStatus json_sample(std::type_identity<VaultStatus>);
using ipc::replies::to_json;

// The contents of an unlocked vault. The data key and the secret values are
// zeroed when it is dropped.
struct UnlockedVault {
  UnlockedVault() = default;
  UnlockedVault(std::filesystem::path p, Key32 key, SecretMap s, VaultHeader h)
      : path(std::move(p)), data_key(std::move(key)), secrets(std::move(s)), header(h) {}
  ~UnlockedVault() { wipe(secrets); }
  UnlockedVault(UnlockedVault&&) noexcept = default;
  UnlockedVault& operator=(UnlockedVault&& other) noexcept {
    if (this != &other) {
      wipe(secrets);
      path = std::move(other.path);
      data_key = std::move(other.data_key);
      secrets = std::move(other.secrets);
      header = other.header;
    }
    return *this;
  }

  std::filesystem::path path;
  Key32 data_key;
  SecretMap secrets;
  VaultHeader header;
};

// Seals the secrets and writes them to the vault's path through the atomic
// file writer, through `files` (the vault's, from the Env). Errors: "json",
// "vault.cryptoFailed", "other".
Status vault_save(const UnlockedVault& vault, FileOps& files);

// The largest vault or backup file read. Both hold a few secrets and the
// saved-connection list, far below this.
inline constexpr std::size_t kMaxVaultFileBytes = 64 << 20;

// The whole content of a vault or backup file, read without blocking and
// only from a regular file of at most kMaxVaultFileBytes. Errors: "io" with
// the system's message or the refusal, and the path.
Result<std::string> read_vault_file(const std::filesystem::path& path, FileOps& files);

// Reads "vault.bin" and opens it with a password (key derivation and check)
// or with a remembered data key. Errors: "io", "vault.badFile",
// "vault.cryptoFailed", "vault.wrongPassword", "vault.decryptFailed".
Result<UnlockedVault> read_vault_with_password(const std::filesystem::path& path, std::string_view password,
                                               FileOps& files);
Result<UnlockedVault> read_vault_with_key(const std::filesystem::path& path, Key32 key, FileOps& files);

// Saved connections keep their passwords under their ids; names beginning
// "ai:" belong to the API keys, so an id of that form (from a hand-edited or
// foreign file) never reads or replaces one of them.
bool is_connection_secret_name(std::string_view id);

// True when `password` has at least kMinPasswordLength scalar values.
bool password_long_enough(std::string_view password);
// "vault.passwordTooShort" with n = "8".
AppError password_too_short();

// The fields the vault's lock guards, and the secret operations that run on
// them. Reached only through VaultState::lock().
class VaultContents {
 public:
  VaultContents(std::filesystem::path path, FileOps& files, std::unique_ptr<CredentialStore> store,
                KdfParams default_params, std::shared_ptr<const Clock> clock);

  const std::filesystem::path& path() const { return path_; }
  // The file calls of the vault and its backups (the Env's).
  FileOps& files() const { return files_; }
  bool is_unlocked() const { return unlocked_.has_value(); }
  // True when no file exists at the path (checked afresh).
  bool file_missing() const;
  VaultStatus status(std::int64_t migrated = 0) const;
  // "vault.missing" or "vault.locked", for a vault that is not unlocked.
  AppError not_unlocked_error() const;

  // The value under `name`, or none. Errors: "vault.missing", "vault.locked".
  Result<std::optional<SecretString>> get_secret(std::string_view name) const;
  // The value, or none when absent or not unlocked.
  std::optional<SecretString> secret_if_unlocked(std::string_view name) const;
  // True when unlocked and `name` is present.
  bool has_secret(std::string_view name) const;
  // Inserts or replaces, then saves. Errors: "vault.missing", "vault.locked",
  // those of vault_save.
  Status put_secret(std::string name, SecretString value);
  // The same for several pairs (a later pair wins), saved once. An empty list
  // succeeds without any check.
  Status put_secrets(std::vector<std::pair<std::string, SecretString>> pairs);
  // Removes and saves when present; does nothing while not unlocked.
  // Errors: those of vault_save.
  Status remove_secret(std::string_view name);

  // For the vault's own commands.
  std::optional<UnlockedVault>& unlocked() { return unlocked_; }
  const std::optional<UnlockedVault>& unlocked() const { return unlocked_; }
  CredentialStore& credential_store() { return *store_; }
  const KdfParams& default_params() const { return default_params_; }
  // The time of the reveal window: the Env's clock.
  std::chrono::steady_clock::time_point now() const { return clock_->now(); }
  bool authorized() const;
  void authorize_until(std::chrono::steady_clock::time_point deadline) { authorized_until_ = deadline; }
  void clear_authorization() { authorized_until_.reset(); }

 private:
  std::filesystem::path path_;
  FileOps& files_;
  std::optional<UnlockedVault> unlocked_;
  std::optional<std::chrono::steady_clock::time_point> authorized_until_;
  std::unique_ptr<CredentialStore> store_;
  KdfParams default_params_;
  std::shared_ptr<const Clock> clock_;
};

class VaultState {
 public:
  // Holds the lock for as long as it lives. The lock lives in the Guard,
  // which lock() hands to its caller, where the analysis cannot follow it:
  // its constructor is left out.
  class Guard {
   public:
    explicit Guard(VaultState& state) MG_NO_THREAD_SAFETY_ANALYSIS : lock_(state.mutex_), contents_(&state.contents_) {}
    VaultContents* operator->() const { return contents_; }
    VaultContents& operator*() const { return *contents_; }

   private:
    std::unique_lock<Mutex> lock_;
    VaultContents* contents_;
  };

  VaultState(std::filesystem::path path, FileOps& files, std::unique_ptr<CredentialStore> store,
             KdfParams default_params, std::shared_ptr<const Clock> clock);
  VaultState(const VaultState&) = delete;
  VaultState& operator=(const VaultState&) = delete;

  Guard lock() { return Guard(*this); }
  // Held across a key's derivation from a password, which runs outside the
  // vault's lock: derivations run one at a time, so that their memory is
  // bounded however many calls ask for one.
  std::unique_lock<Mutex> derivation() { return std::unique_lock<Mutex>(derive_mutex_); }

 private:
  Mutex derive_mutex_;
  Mutex mutex_;
  VaultContents contents_ MG_GUARDED_BY(mutex_);
};

// Builds the state for "vault.bin" at `path` and, when the credential store
// remembers a 32-byte key that opens the file, unlocks it. Never fails: any
// problem leaves the vault locked (or missing) and is not reported. Its
// files are read and written through `files`, and its reveal window kept on
// `clock` (the Env's; never null).
std::unique_ptr<VaultState> vault_open_at_startup(std::filesystem::path path, FileOps& files,
                                                  std::unique_ptr<CredentialStore> store, KdfParams default_params,
                                                  std::shared_ptr<const Clock> clock);

}  // namespace mg::vault
