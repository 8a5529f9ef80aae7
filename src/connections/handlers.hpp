#pragma once
// The handlers of the connection commands, one per row of
// connections/commands.cpp, each defined in the file of its topic with the
// argument records it takes: saved_commands.cpp (the saved-connection list,
// synchronous) and connection_commands.cpp (opening, testing and closing
// connections, tasks).
//
// Managed states: "app" is the SavedStore registered by start-up, "vault"
// the VaultState, "state" the AppState.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "connections/connection_commands.hpp"
#include "connections/connection_probe.hpp"
#include "connections/saved_commands.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"

namespace mg::connections {

// {id}: get_saved_connection_uri, delete_saved_connection, connect_saved.
struct SavedIdArgs {
  std::string id;
};
// {input}: save_connection.
struct SaveConnectionArgs {
  SaveConnectionInput input;
};
// {uri, name, savedId}: connect.
struct ConnectArgs {
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> saved_id;
};
// {uri, savedId}: test_connection.
struct TestConnectionArgs {
  std::string uri;
  std::optional<std::string> saved_id;
};
// {connId}: disconnect.
struct ConnIdArgs {
  std::string conn_id;
};
// {connId, db, command}: run_command.
struct RunCommandArgs {
  std::string conn_id;
  std::string db;
  std::string command;
};
// saved_commands.cpp
const ipc::record::RecordSpec<SavedIdArgs>& record_spec(std::type_identity<SavedIdArgs>);
const ipc::record::RecordSpec<SaveConnectionArgs>& record_spec(std::type_identity<SaveConnectionArgs>);
// connection_commands.cpp
const ipc::record::RecordSpec<ConnectArgs>& record_spec(std::type_identity<ConnectArgs>);
const ipc::record::RecordSpec<TestConnectionArgs>& record_spec(std::type_identity<TestConnectionArgs>);
const ipc::record::RecordSpec<ConnIdArgs>& record_spec(std::type_identity<ConnIdArgs>);
const ipc::record::RecordSpec<RunCommandArgs>& record_spec(std::type_identity<RunCommandArgs>);

// saved_commands.cpp
ipc::Answer<std::vector<SavedConnection>> list_saved_connections_command(ipc::Invocation& in);
ipc::Answer<SavedUri> get_saved_connection_uri_command(ipc::Invocation& in, const SavedIdArgs& args);
ipc::Answer<SavedConnection> save_connection_command(ipc::Invocation& in, SaveConnectionArgs args);
ipc::Answer<void> delete_saved_connection_command(ipc::Invocation& in, const SavedIdArgs& args);
// connection_commands.cpp
ipc::Answer<ConnectResult> connect_command(ipc::Invocation& in, ConnectArgs args);
ipc::Answer<ConnectResult> connect_saved_command(ipc::Invocation& in, const SavedIdArgs& args);
ipc::Answer<ServerInfo> test_connection_command(ipc::Invocation& in, TestConnectionArgs args);
ipc::Answer<void> disconnect_command(ipc::Invocation& in, const ConnIdArgs& args);
ipc::Answer<std::vector<ActiveConnection>> list_active_connections_command(ipc::Invocation& in);
ipc::Answer<ipc::JsonDocument> run_command_command(ipc::Invocation& in, const RunCommandArgs& args);

}  // namespace mg::connections
