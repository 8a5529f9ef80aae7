#pragma once
// The command-table rows of the data commands: documents, databases and
// collections, statistics, distinct values and bulk writes, indexes,
// explain, aggregation and stage previews, schema analysis. Every one runs
// as a task and takes the managed state "state" (state::AppState).

namespace mg::ipc {
class CommandTable;
}

namespace mg::data {

void register_data_commands(ipc::CommandTable& table);

}  // namespace mg::data
