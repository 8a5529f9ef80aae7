#pragma once
// The bodies of the database tools, one per catalogue name, each defined in
// the file of its group. Internal to the executor.

#include <cstdint>
#include <string_view>

#include "core/json.hpp"

#include "ai/tool_catalogue.hpp"
#include "bson/document.hpp"
#include "ipc/app_handle.hpp"
#include "mongo/client.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {

// The server's time limit for every command a tool sends, so that a call
// that was stopped or abandoned does not run on at the server.
inline constexpr std::int32_t kToolMaxTimeMs = 60000;

// `command` with that limit: a "maxTimeMS" it holds stays when it is a
// positive number no greater than kToolMaxTimeMs; any other (none, 0 for no
// limit, a longer one, not a number) becomes kToolMaxTimeMs, in its place.
Result<bson::Document> time_limited(const bson::Document& command);

// What one run of a tool receives.
struct ToolRun {
  mongo::Client& client;
  const ipc::AppHandle& app;
  const mg::Json& arguments;
  const ai::ToolTarget& target;
};

// metadata_tools.cpp
ToolResult list_databases_tool(const ToolRun& run);
ToolResult list_collections_tool(const ToolRun& run);
ToolResult collection_stats_tool(const ToolRun& run);
ToolResult list_indexes_tool(const ToolRun& run);
ToolResult sample_schema_tool(const ToolRun& run);
// query_tools.cpp
ToolResult find_tool(const ToolRun& run);
ToolResult count_tool(const ToolRun& run);
ToolResult aggregate_tool(const ToolRun& run);
ToolResult explain_tool(const ToolRun& run);
// server_tools.cpp
ToolResult server_status_tool(const ToolRun& run);
ToolResult current_ops_tool(const ToolRun& run);
ToolResult slow_operations_tool(const ToolRun& run);
ToolResult run_read_command_tool(const ToolRun& run);
// The summary "server_status" answers for one serverStatus reply.
mg::Json server_status_summary(bson::DocumentView reply);
// analysis_tool.cpp
ToolResult analyze_query_tool(const ToolRun& run);
// write_tools.cpp
ToolResult insert_documents_tool(const ToolRun& run);
ToolResult update_documents_tool(const ToolRun& run);
ToolResult create_index_tool(const ToolRun& run);
ToolResult create_collection_tool(const ToolRun& run);
// The arguments of a writing tool, read as its run reads them; other names pass.
Status check_write_arguments(std::string_view name, const mg::Json& arguments);

}  // namespace mg::tools
