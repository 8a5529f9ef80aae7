#pragma once
// Command table rows of the data operations beyond the document commands:
// database and collection administration and statistics, distinct values and
// bulk writes, indexes, explain, aggregation and stage previews, and schema
// analysis. Every command runs as a task on the shared executor.

#include "ipc/command_table.hpp"

namespace mg::data {

void register_data_ops_commands(ipc::CommandTable& table);

}  // namespace mg::data
