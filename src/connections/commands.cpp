/*
 * Binds the names of the connection commands to their handlers. Each row fixes the argument
 * record, the reply type, the run mode and the function, so a change to a handler's signature has
 * to be matched here. The saved-list rows run synchronously, the rows for open connections as
 * tasks.
 */
#include "connections/commands.hpp"

#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

#include "connections/connection_commands.hpp"
#include "connections/handlers.hpp"
#include "connections/saved_commands.hpp"
#include "ipc/command_table.hpp"

namespace mg::connections {

void register_connection_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode, ipc::NoArgs;
  // The saved-connection list.
  table.add(command<NoArgs, std::vector<SavedConnection>>("list_saved_connections", Mode::sync,
                                                          list_saved_connections_command));
  // SavedIdArgs also serves delete_saved_connection and connect_saved, so a change to that record
  // reaches three commands.
  table.add(command<SavedIdArgs, SavedUri>("get_saved_connection_uri", Mode::sync, get_saved_connection_uri_command));
  table.add(command<SaveConnectionArgs, SavedConnection>("save_connection", Mode::sync, save_connection_command));
  table.add(command<SavedIdArgs, void>("delete_saved_connection", Mode::sync, delete_saved_connection_command));
  // Open connections.
  table.add(command<ConnectArgs, ConnectResult>("connect", Mode::task, connect_command));
  // Opening waits for the server's replies, hence a task, although the arguments are just a saved
  // id.
  table.add(command<SavedIdArgs, ConnectResult>("connect_saved", Mode::task, connect_saved_command));
  table.add(command<TestConnectionArgs, ServerInfo>("test_connection", Mode::task, test_connection_command));
  table.add(command<ConnIdArgs, void>("disconnect", Mode::task, disconnect_command));
  // The handler only copies ids and names under a read lock and contacts no server.
  table.add(ipc::quick(command<NoArgs, std::vector<ActiveConnection>>("list_active_connections", Mode::task,
                                                                      list_active_connections_command)));
  // The server's reply in relaxed Extended JSON, always a document.
  table.add(command<RunCommandArgs, ipc::JsonDocument>("run_command", Mode::task, run_command_command));
}

}  // namespace mg::connections
