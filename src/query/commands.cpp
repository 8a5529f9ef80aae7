#include "query/commands.hpp"

#include <vector>

#include "core/json.hpp"

#include "ipc/command_table.hpp"
#include "query/handlers.hpp"

namespace mg::query {

void register_query_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode;
  // The stages, each in canonical Extended JSON.
  table.add(command<PipelineStagesArgs, std::vector<mg::Json>>("parse_pipeline_stages", Mode::sync,
                                                               parse_pipeline_stages_command));
}

}  // namespace mg::query
