#include "connections/commands.hpp"

#include "connections/handlers.hpp"
#include "ipc/command_table.hpp"

namespace mg::connections {

void register_connection_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  // The saved-connection list.
  table.add({"list_saved_connections", Mode::sync, {}, list_saved_connections_command});
  table.add({"get_saved_connection_uri", Mode::sync, {"id"}, get_saved_connection_uri_command});
  table.add({"save_connection", Mode::sync, {"input"}, save_connection_command});
  table.add({"delete_saved_connection", Mode::sync, {"id"}, delete_saved_connection_command});
  // Open connections.
  table.add({"connect", Mode::task, {"uri", "name", "savedId"}, connect_command});
  table.add({"connect_saved", Mode::task, {"id"}, connect_saved_command});
  table.add({"test_connection", Mode::task, {"uri", "savedId"}, test_connection_command});
  table.add({"disconnect", Mode::task, {"connId"}, disconnect_command});
  table.add({"list_active_connections", Mode::task, {}, list_active_connections_command});
  table.add({"run_command", Mode::task, {"connId", "db", "command"}, run_command_command});
}

}  // namespace mg::connections
