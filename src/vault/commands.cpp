#include "vault/commands.hpp"

#include "ipc/command_table.hpp"
#include "vault/handlers.hpp"

namespace mg::vault {

void register_vault_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add({"vault_status", Mode::sync, {}, vault_status_command});
  table.add({"vault_create", Mode::sync, {"password", "remember"}, vault_create_command});
  table.add({"vault_unlock", Mode::sync, {"password", "remember"}, vault_unlock_command});
  table.add({"vault_lock", Mode::sync, {}, vault_lock_command});
  table.add({"vault_authorize", Mode::sync, {"password"}, vault_authorize_command});
  table.add({"vault_change_password", Mode::sync, {"current", "new"}, vault_change_password_command});
  table.add({"vault_reveal_connection", Mode::sync, {"id"}, vault_reveal_connection_command});
  table.add({"vault_backup", Mode::sync, {"password", "path"}, vault_backup_command});
  table.add({"vault_restore", Mode::sync, {"password", "path", "remember"}, vault_restore_command});
}

}  // namespace mg::vault
