/*
 * Registers the vault's commands, tying each name to its argument type, result type and handler.
 * The rows that change or query the vault's state share VaultStatus as their result, while reveal,
 * backup and restore each have their own.
 */
#include "vault/commands.hpp"

#include "ipc/command_table.hpp"
#include "vault/handlers.hpp"
#include "vault/vault_commands.hpp"

namespace mg::vault {

void register_vault_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode, ipc::NoArgs;
  table.add(command<NoArgs, VaultStatus>("vault_status", Mode::sync, vault_status_command));
  // Creating and unlocking share one argument type, so a field added to VaultOpenArgs affects both
  // commands.
  table.add(command<VaultOpenArgs, VaultStatus>("vault_create", Mode::sync, vault_create_command));
  table.add(command<VaultOpenArgs, VaultStatus>("vault_unlock", Mode::sync, vault_unlock_command));
  table.add(command<NoArgs, VaultStatus>("vault_lock", Mode::sync, vault_lock_command));
  table.add(command<VaultPasswordArgs, VaultStatus>("vault_authorize", Mode::sync, vault_authorize_command));
  table.add(command<VaultChangePasswordArgs, VaultStatus>("vault_change_password", Mode::sync,
                                                          vault_change_password_command));
  // The secret as a JSON text, or null.
  table.add(command<VaultRevealArgs, std::optional<std::string>>("vault_reveal_connection", Mode::sync,
                                                                 vault_reveal_connection_command));
  // The number of saved connections written.
  table.add(command<VaultBackupArgs, std::size_t>("vault_backup", Mode::sync, vault_backup_command));
  // Unlike backup, which answers with a bare number, restore has a structured result of its own.
  table.add(command<VaultRestoreArgs, RestoreResult>("vault_restore", Mode::sync, vault_restore_command));
}

}  // namespace mg::vault
