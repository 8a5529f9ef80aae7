/*
 * Puts the connection commands into the command table and adapts each to a plain function. A
 * handler first takes its managed states and arguments from the invocation by key, then calls the
 * function of the matching name and turns the result into the reply. Unlike the data commands,
 * these rows carry no argument or result types, so the keys read in a handler are its whole
 * argument contract.
 */
#include <nlohmann/json.hpp>

#include "data/commands.hpp"
#include "data/connection_commands.hpp"

namespace mg::connections {
namespace {

using ipc::Invocation;
using ipc::Json;
using ipc::Reply;

Reply connect_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto uri = ARG(in.text("uri"));
  auto name = ARG(in.optional_text("name"));
  auto saved_id = ARG(in.optional_text("savedId"));
  return TRY(connect(*state, *vault, std::move(uri), name, saved_id)).to_json();
}

// The caller sends only the id; the saved connection comes from the store, which is managed under
// the key "app".
Reply connect_saved_command(Invocation& in) {
  auto store = ARG(in.state<SavedStore>("app"));
  auto state = ARG(in.state<state::AppState>("state"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto id = ARG(in.text("id"));
  return TRY(connect_saved(*store, *state, *vault, id)).to_json();
}

// Takes no AppState, unlike connect, so the tested connection is not handed the state that holds
// open ones.
Reply test_connection_command(Invocation& in) {
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto uri = ARG(in.text("uri"));
  auto saved_id = ARG(in.optional_text("savedId"));
  return TRY(test_connection(*vault, std::move(uri), saved_id)).to_json();
}

Reply disconnect_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  disconnect(*state, conn_id);
  // Success has no value to report, so the reply is null.
  return nullptr;
}

Reply list_active_connections_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  return list_active_connections(*state);
}

Reply run_command_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.text("db"));
  auto command = ARG(in.text("command"));
  return TRY(run_command(*state, conn_id, db, command));
}

}  // namespace

void register_connection_commands(ipc::CommandTable& table) {
  table.add("connect", ipc::Mode::task, connect_command);
  table.add("connect_saved", ipc::Mode::task, connect_saved_command);
  table.add("test_connection", ipc::Mode::task, test_connection_command);
  table.add("disconnect", ipc::Mode::task, disconnect_command);
  table.add("list_active_connections", ipc::Mode::task, list_active_connections_command);
  table.add("run_command", ipc::Mode::task, run_command_command);
}

}  // namespace mg::connections
