/*
 * Finds a tool by name in two constant tables, one giving the function that runs it and the other
 * the parts of the target it needs. check_tool_call reads the second table and execute_tool the
 * first; execute_tool does not repeat the check, so a tool body still has to ask for its own
 * database and collection. The require helpers serve both the early check and the tool bodies,
 * which keeps the two refusals identical.
 */
#include "tools/executor.hpp"

#include <array>
#include <utility>

#include "bson/elements.hpp"
#include "data/reply_numbers.hpp"
#include "tools/bson_build.hpp"
#include "tools/tool_bodies.hpp"

namespace mg::tools {
namespace {

using Body = ToolResult (*)(const ToolRun&);

// The size must equal the number of rows: a larger one would fill the rest with an empty name and
// a null function, which a call named "" would then match.
constexpr std::array<std::pair<std::string_view, Body>, 18> kBodies{{
    {"list_databases", list_databases_tool},
    {"list_collections", list_collections_tool},
    {"collection_stats", collection_stats_tool},
    {"list_indexes", list_indexes_tool},
    {"sample_schema", sample_schema_tool},
    {"find", find_tool},
    {"count", count_tool},
    {"aggregate", aggregate_tool},
    {"explain", explain_tool},
    {"server_status", server_status_tool},
    {"current_ops", current_ops_tool},
    {"slow_operations", slow_operations_tool},
    {"analyze_query", analyze_query_tool},
    {"run_read_command", run_read_command_tool},
    {"insert_documents", insert_documents_tool},
    {"update_documents", update_documents_tool},
    {"create_index", create_index_tool},
    {"create_collection", create_collection_tool},
}};

// What each tool takes from its target; a tool not named needs neither.
// The order is the tool's own: create_collection reads its collection first.
struct TargetNeeds {
  std::string_view tool;
  bool database;
  bool collection;
  bool collection_first = false;
};

constexpr std::array<TargetNeeds, 13> kTargetNeeds{{
    {"list_collections", true, false},
    {"collection_stats", true, true},
    {"list_indexes", true, true},
    {"sample_schema", true, true},
    {"find", true, true},
    {"count", true, true},
    {"aggregate", true, true},
    {"explain", true, true},
    {"analyze_query", true, false},
    {"insert_documents", true, true},
    {"update_documents", true, true},
    {"create_index", true, true},
    {"create_collection", true, true, true},
}};

}  // namespace

// The first failing requirement is returned. With neither part given, "find" is refused for its
// database but "create_collection" for its collection. A name absent from the table goes straight
// to the argument check, so an unknown tool is not refused by the table.
Status check_tool_call(std::string_view name, const mg::Json& arguments, const ToolTarget& target) {
  for (const auto& needs : kTargetNeeds) {
    if (needs.tool != name) continue;
    if (needs.collection_first) TRY(require_collection(target));
    if (needs.database) TRY(require_database(target));
    if (needs.collection) TRY(require_collection(target));
  }
  return check_write_arguments(name, arguments);
}

// Keeps a maxTimeMS from 1 up to kToolMaxTimeMs. A missing, non-numeric or larger value gets the
// cap, and so does 0, which the server would take as no limit.
Result<bson::Document> time_limited(const bson::Document& command) {
  if (auto given = bson::find(command.view(), "maxTimeMS")) {
    if (auto ms = data::number_as_f64(*given); ms && *ms >= 1 && *ms <= kToolMaxTimeMs)
      return bson::Document::copy_of(command.get());
  }
  bson::Document limit;
  append_int32(limit, "maxTimeMS", kToolMaxTimeMs);
  return merged(command, limit);
}

// A collection without a database gives an empty text; "shop" with "orders" gives "shop.orders".
std::string target_namespace(const ToolTarget& target) {
  if (!target.database) return {};
  if (!target.collection) return *target.database;
  return *target.database + "." + *target.collection;
}

// Only an absent database is refused; an empty string passes through.
Result<std::string> require_database(const ToolTarget& target) {
  if (!target.database) return fail(tool_message(std::string(kPassDatabase)));
  return *target.database;
}

Result<std::string> require_collection(const ToolTarget& target) {
  if (!target.collection) return fail(tool_message(std::string(kPassCollection)));
  return *target.collection;
}

ToolResult execute_tool(mongo::Client& client, const ipc::AppHandle& app, std::string_view name,
                        const mg::Json& arguments, const ToolTarget& target) {
  for (const auto& [tool, body] : kBodies) {
    if (tool == name) return body(ToolRun{client, app, arguments, target});
  }
  return fail(tool_message("Unknown tool: " + std::string(name)));
}

}  // namespace mg::tools
