#pragma once
// The handlers of the vault commands, one per row of vault/commands.cpp,
// defined in vault_commands.cpp. All are synchronous; they take the
// VaultState registered as "vault" and, as "app", the
// SavedConnectionsAccess registered by start-up.

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::vault {

ipc::Reply vault_status_command(ipc::Invocation& in);
ipc::Reply vault_create_command(ipc::Invocation& in);
ipc::Reply vault_unlock_command(ipc::Invocation& in);
ipc::Reply vault_lock_command(ipc::Invocation& in);
ipc::Reply vault_authorize_command(ipc::Invocation& in);
ipc::Reply vault_change_password_command(ipc::Invocation& in);
ipc::Reply vault_reveal_connection_command(ipc::Invocation& in);
ipc::Reply vault_backup_command(ipc::Invocation& in);
ipc::Reply vault_restore_command(ipc::Invocation& in);

}  // namespace mg::vault
