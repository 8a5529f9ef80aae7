#include "query/commands.hpp"

#include "ipc/command_table.hpp"
#include "query/handlers.hpp"

namespace mg::query {

void register_query_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add({"parse_pipeline_stages", Mode::sync, {"pipeline"}, parse_pipeline_stages_command});
}

}  // namespace mg::query
