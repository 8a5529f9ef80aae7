#pragma once
// The command-table rows of the connection commands and of the data
// commands (documents, databases and collections).
//
// The handlers take the managed states "state" (state::AppState), "vault"
// (vault::VaultState) and, for connect_saved, "app" through the
// saved-connection store (connections::SavedStore), which start-up must
// register as managed states.

#include "ipc/command_table.hpp"

namespace mg::connections {
// connect, connect_saved, test_connection, disconnect,
// list_active_connections, run_command.
void register_connection_commands(ipc::CommandTable& table);
}  // namespace mg::connections

namespace mg::data {
// find_documents, count_documents, insert_documents, replace_document,
// delete_document, list_databases, list_collections.
void register_data_commands(ipc::CommandTable& table);
}  // namespace mg::data
