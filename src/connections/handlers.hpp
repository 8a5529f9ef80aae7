#pragma once
// The handlers of the connection commands, one per row of
// connections/commands.cpp, each defined in the file of its topic:
// saved_commands.cpp (the saved-connection list, synchronous) and
// connection_commands.cpp (opening, testing and closing connections, tasks).
//
// Managed states: "app" is the SavedStore registered by start-up, "vault"
// the VaultState, "state" the AppState.

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::connections {

// saved_commands.cpp
ipc::Reply list_saved_connections_command(ipc::Invocation& in);
ipc::Reply get_saved_connection_uri_command(ipc::Invocation& in);
ipc::Reply save_connection_command(ipc::Invocation& in);
ipc::Reply delete_saved_connection_command(ipc::Invocation& in);
// connection_commands.cpp
ipc::Reply connect_command(ipc::Invocation& in);
ipc::Reply connect_saved_command(ipc::Invocation& in);
ipc::Reply test_connection_command(ipc::Invocation& in);
ipc::Reply disconnect_command(ipc::Invocation& in);
ipc::Reply list_active_connections_command(ipc::Invocation& in);
ipc::Reply run_command_command(ipc::Invocation& in);

}  // namespace mg::connections
