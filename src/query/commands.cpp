#include "query/commands.hpp"

#include "ipc/command_table.hpp"
#include "ipc/invocation.hpp"

#include <nlohmann/json.hpp>

#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"

namespace mg::query {

Result<nlohmann::ordered_json> parse_pipeline_stages(std::string_view pipeline) {
  std::vector<Document> stages = TRY(parse_shell_pipeline(pipeline));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Document& stage : stages) out.push_back(to_canonical_json(stage));
  return out;
}

namespace {

ipc::Reply parse_pipeline_stages_command(ipc::Invocation& in) {
  auto pipeline = ARG(in.text("pipeline"));
  return TRY(parse_pipeline_stages(pipeline));
}

}  // namespace

void register_query_commands(ipc::CommandTable& table) {
  table.add("parse_pipeline_stages", ipc::Mode::sync, parse_pipeline_stages_command);
}

}  // namespace mg::query
