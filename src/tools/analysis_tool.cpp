// "analyze_query": why a query is slow, judged from its plan
// ("queryPlanner", which plans without running) and the collection's
// indexes, with the counters the server logged for it.

#include <bson/bson.h>

#include "ai/tool_catalogue.hpp"
#include "analysis/slow_op_analysis.hpp"
#include "bson/extended_json.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "tools/arguments.hpp"
#include "tools/executor.hpp"
#include "tools/tool_bodies.hpp"

namespace mg::tools {

ToolResult analyze_query_tool(const ToolRun& run) {
  query::Document parsed = TRY(query::parse_shell_object(tool_arg_text(run.arguments, "command").value_or("")));
  // The collection named by the command ({find: 'orders', ...}), else the
  // target's; none is not a failure.
  std::string coll = run.target.collection.value_or("");
  if (!parsed.empty() && parsed[0].second.is(query::Kind::String)) coll = parsed[0].second.as_string();
  std::string db = TRY(require_database(run.target));

  analysis::LoggedStats stats;
  stats.docs_examined = tool_number_arg(run.arguments, "docs_examined");
  stats.keys_examined = tool_number_arg(run.arguments, "keys_examined");
  stats.nreturned = tool_number_arg(run.arguments, "returned");
  if (const auto* summary = tool_arg(run.arguments, "plan_summary"); summary != nullptr && summary->is_string()) {
    stats.plan_summary = summary->get<std::string>();
  }
  stats.has_sort_stage = tool_arg_true(run.arguments, "has_sort_stage");

  bson::Document command = TRY(query::to_bson(parsed));
  const mg::Json command_json = bson::to_json(command.view(), bson::JsonMode::relaxed);
  analysis::Analysis result = TRY(analysis::analyze_command(run.client, db + "." + coll, command_json, stats));
  return ai::to_pretty_json(mg::Json(result));
}

}  // namespace mg::tools
