#pragma once
// The command-table rows of the connections folder.

namespace mg::ipc {
class CommandTable;
}

namespace mg::connections {

// list_saved_connections, get_saved_connection_uri, save_connection and
// delete_saved_connection (synchronous); connect, connect_saved,
// test_connection, disconnect, list_active_connections and run_command
// (tasks).
void register_connection_commands(ipc::CommandTable& table);

}  // namespace mg::connections
