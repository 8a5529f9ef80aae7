#include "vault/commands.hpp"

#include <nlohmann/json.hpp>

#include "core/path_arg.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invocation.hpp"
#include "vault/vault_commands.hpp"

namespace mg::vault {
namespace {

using ipc::Invocation;
using ipc::Reply;

ipc::Extracted<std::shared_ptr<SavedConnectionsAccess>> app_of(Invocation& in) {
  return in.state<SavedConnectionsAccess>("app");
}

Reply status_command(Invocation& in) {
  auto vault = ARG(in.state<VaultState>("vault"));
  return vault_status(*vault).to_json();
}

Reply create_command(Invocation& in) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  auto password = ARG(in.text("password"));
  auto remember = ARG(in.boolean("remember"));
  return TRY(vault_create(*app, *vault, password, remember)).to_json();
}

Reply unlock_command(Invocation& in) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  auto password = ARG(in.text("password"));
  auto remember = ARG(in.boolean("remember"));
  return TRY(vault_unlock(*app, *vault, password, remember)).to_json();
}

Reply lock_command(Invocation& in) {
  auto vault = ARG(in.state<VaultState>("vault"));
  return TRY(vault_lock(*vault)).to_json();
}

Reply authorize_command(Invocation& in) {
  auto vault = ARG(in.state<VaultState>("vault"));
  auto password = ARG(in.text("password"));
  return TRY(vault_authorize(*vault, password)).to_json();
}

Reply change_password_command(Invocation& in) {
  auto vault = ARG(in.state<VaultState>("vault"));
  auto current = ARG(in.text("current"));
  auto new_password = ARG(in.text("new"));
  return TRY(vault_change_password(*vault, current, new_password)).to_json();
}

Reply reveal_command(Invocation& in) {
  auto vault = ARG(in.state<VaultState>("vault"));
  auto id = ARG(in.text("id"));
  return TRY(vault_reveal_connection(*vault, id));
}

Reply backup_command(Invocation& in) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  auto password = ARG(in.text("password"));
  auto path = ARG(in.text("path"));
  const std::filesystem::path target = TRY(path_argument(path));
  return TRY(vault_backup(*app, *vault, password, target));
}

Reply restore_command(Invocation& in) {
  auto app = ARG(app_of(in));
  auto vault = ARG(in.state<VaultState>("vault"));
  auto password = ARG(in.text("password"));
  auto path = ARG(in.text("path"));
  auto remember = ARG(in.boolean("remember"));
  const std::filesystem::path source = TRY(path_argument(path));
  return TRY(vault_restore(*app, *vault, password, source, remember)).to_json();
}

}  // namespace

void register_vault_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add("vault_status", Mode::sync, status_command);
  table.add("vault_create", Mode::sync, create_command);
  table.add("vault_unlock", Mode::sync, unlock_command);
  table.add("vault_lock", Mode::sync, lock_command);
  table.add("vault_authorize", Mode::sync, authorize_command);
  table.add("vault_change_password", Mode::sync, change_password_command);
  table.add("vault_reveal_connection", Mode::sync, reveal_command);
  table.add("vault_backup", Mode::sync, backup_command);
  table.add("vault_restore", Mode::sync, restore_command);
}

}  // namespace mg::vault
