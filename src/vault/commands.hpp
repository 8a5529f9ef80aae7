#pragma once
// The vault's rows of the command table.

namespace mg::ipc {
class CommandTable;
}

namespace mg::vault {

// vault_status, vault_create, vault_unlock, vault_lock, vault_authorize,
// vault_change_password, vault_reveal_connection, vault_backup and
// vault_restore; all synchronous. They take the VaultState registered as
// "vault" and, as "app", the SavedConnectionsAccess registered by start-up.
void register_vault_commands(ipc::CommandTable& table);

}  // namespace mg::vault
