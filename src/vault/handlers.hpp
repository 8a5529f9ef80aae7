#pragma once
// The handlers of the vault commands, one per row of vault/commands.cpp,
// defined in vault_commands.cpp, and their argument records. All are
// synchronous; they take the VaultState registered as "vault" and, as "app",
// the SavedConnectionsAccess registered by start-up.

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>

#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_state.hpp"

namespace mg::vault {

// {password, remember}: vault_create, vault_unlock.
struct VaultOpenArgs {
  std::string password;
  bool remember = false;
};
// {password}: vault_authorize.
struct VaultPasswordArgs {
  std::string password;
};
// {current, new}: vault_change_password.
struct VaultChangePasswordArgs {
  std::string current;
  std::string new_password;
};
// {id}: vault_reveal_connection.
struct VaultRevealArgs {
  std::string id;
};
// {password, path}: vault_backup.
struct VaultBackupArgs {
  std::string password;
  std::string path;
};
// {password, path, remember}: vault_restore.
struct VaultRestoreArgs {
  std::string password;
  std::string path;
  bool remember = false;
};
const ipc::record::RecordSpec<VaultOpenArgs>& record_spec(std::type_identity<VaultOpenArgs>);
const ipc::record::RecordSpec<VaultPasswordArgs>& record_spec(std::type_identity<VaultPasswordArgs>);
const ipc::record::RecordSpec<VaultChangePasswordArgs>& record_spec(std::type_identity<VaultChangePasswordArgs>);
const ipc::record::RecordSpec<VaultRevealArgs>& record_spec(std::type_identity<VaultRevealArgs>);
const ipc::record::RecordSpec<VaultBackupArgs>& record_spec(std::type_identity<VaultBackupArgs>);
const ipc::record::RecordSpec<VaultRestoreArgs>& record_spec(std::type_identity<VaultRestoreArgs>);

ipc::Answer<VaultStatus> vault_status_command(ipc::Invocation& in);
ipc::Answer<VaultStatus> vault_create_command(ipc::Invocation& in, const VaultOpenArgs& args);
ipc::Answer<VaultStatus> vault_unlock_command(ipc::Invocation& in, const VaultOpenArgs& args);
ipc::Answer<VaultStatus> vault_lock_command(ipc::Invocation& in);
ipc::Answer<VaultStatus> vault_authorize_command(ipc::Invocation& in, const VaultPasswordArgs& args);
ipc::Answer<VaultStatus> vault_change_password_command(ipc::Invocation& in, const VaultChangePasswordArgs& args);
ipc::Answer<std::optional<std::string>> vault_reveal_connection_command(ipc::Invocation& in,
                                                                        const VaultRevealArgs& args);
ipc::Answer<std::size_t> vault_backup_command(ipc::Invocation& in, const VaultBackupArgs& args);
ipc::Answer<RestoreResult> vault_restore_command(ipc::Invocation& in, const VaultRestoreArgs& args);

}  // namespace mg::vault
