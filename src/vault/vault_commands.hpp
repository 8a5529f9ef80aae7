#pragma once
// The vault commands. Each takes the vault's lock for its whole run (backup
// and restore for the part described at each) and returns its result record
// or an AppError; the command table only reads arguments and replies.
//
// `app` is the application's saved-connection store, needed by the legacy
// migration, backup and restore.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "vault/saved_connections_access.hpp"
#include "vault/vault_state.hpp"

namespace mg::vault {

// {"connections", "vault"}: the number of saved connections taken from the
// backup and the status after the restore.
struct RestoreResult {
  std::size_t connections = 0;
  VaultStatus vault;
};
const ipc::ReplySpec<RestoreResult>& reply_spec(std::type_identity<RestoreResult>);
RestoreResult json_sample(std::type_identity<RestoreResult>);
using ipc::replies::to_json;

VaultStatus vault_status(VaultState& vault);

// Errors: "vault.exists", "vault.passwordTooShort", crypto and save errors.
Result<VaultStatus> vault_create(SavedConnectionsAccess& app, VaultState& vault, std::string_view password,
                                 bool remember);
// Errors: "vault.notLocked", "io", "vault.badFile", "vault.cryptoFailed",
// "vault.wrongPassword", "vault.decryptFailed".
Result<VaultStatus> vault_unlock(SavedConnectionsAccess& app, VaultState& vault, std::string_view password,
                                 bool remember);
// Locks and forgets the remembered key. Errors: "keyring" (the vault is
// locked all the same).
Result<VaultStatus> vault_lock(VaultState& vault);
// Errors: "vault.passwordTooShort", "vault.missing", "vault.locked", the
// password check's errors, save errors (the old password stays in force).
Result<VaultStatus> vault_change_password(VaultState& vault, std::string_view current, std::string_view new_password);
// Opens the reveal window for 120 seconds. Errors: "vault.missing",
// "vault.locked", the password check's errors.
Result<VaultStatus> vault_authorize(VaultState& vault, std::string_view password);
// The secret stored under `id` as a JSON text, or null.
// Errors: "vault.reauthRequired" outside the reveal window.
Result<mg::Json> vault_reveal_connection(VaultState& vault, std::string_view id);

// Writes a backup of the secrets and the saved connections.
// Errors: store errors, "vault.missing", "vault.locked", the password
// check's errors, "io" for a target that is the vault's own data file,
// "other" for a failed write.
// Returns the number of saved connections written into the backup.
Result<std::size_t> vault_backup(SavedConnectionsAccess& app, VaultState& vault, std::string_view password,
                                 const std::filesystem::path& path);
// Creates the vault from a backup, or merges the backup into the unlocked
// vault, then merges its saved connections.
Result<RestoreResult> vault_restore(SavedConnectionsAccess& app, VaultState& vault, std::string_view password,
                                    const std::filesystem::path& path, bool remember);

// Moves credentials of the earlier per-entry layout into the unlocked vault
// and deletes them from the credential store; returns how many were moved.
// Never fails. Runs under the vault's lock.
std::int64_t migrate_legacy_credentials(SavedConnectionsAccess& app, VaultContents& vault);

}  // namespace mg::vault
