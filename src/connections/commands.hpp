#pragma once
// The saved-connection rows of the command table.

namespace mg::ipc {
class CommandTable;
}

namespace mg::connections {

// list_saved_connections, get_saved_connection_uri, save_connection and
// delete_saved_connection; all synchronous. "app" is the SavedStore
// registered by start-up, "vault" the VaultState.
void register_saved_connection_commands(ipc::CommandTable& table);

}  // namespace mg::connections
