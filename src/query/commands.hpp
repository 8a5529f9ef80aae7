#pragma once
// The command-table rows of the query subsystem.

namespace mg::ipc {
class CommandTable;
}

namespace mg::query {

// parse_pipeline_stages (synchronous).
void register_query_commands(ipc::CommandTable& table);

}  // namespace mg::query
