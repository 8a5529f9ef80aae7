#include "query/commands.hpp"

#include <utility>
#include <vector>

#include "core/json.hpp"

#include "ipc/command_table.hpp"
#include "query/handlers.hpp"

namespace mg::query {

void register_query_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode;
  // The stages, each a document in canonical Extended JSON.
  table.add(
      command<PipelineStagesArgs, PipelineStages>("parse_pipeline_stages", Mode::sync, parse_pipeline_stages_command));
}

}  // namespace mg::query
