#pragma once
// The tool executor: one call of a catalogue tool run against one open
// connection, answered with the tool's text or a failure (tool_error.hpp).
// The caller has resolved the target and taken the connection's client
// (ai/tool_calls.hpp); "get_user_view" and "list_connections" are answered
// by the caller and are unknown here.
//
// Blocking: the calling thread waits for the server, one operation at a
// time. Any thread; calls run in parallel over the client's pool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "ai/tool_catalogue.hpp"
#include "ipc/app_handle.hpp"
#include "mongo/client.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {

using ai::ToolTarget;

// "", "db" or "db.coll".
std::string target_namespace(const ToolTarget& target);

// The target's database, or the refusal "Pass 'database' …".
Result<std::string> require_database(const ToolTarget& target);
// The target's collection, or the refusal "Pass 'collection' …".
Result<std::string> require_collection(const ToolTarget& target);

// What tool `name` needs that is known before it runs: the target's
// database and collection where the tool reads them, and a writing tool's
// arguments; the refusal its run would give.
Status check_tool_call(std::string_view name, const mg::Json& arguments, const ToolTarget& target);

// Runs tool `name` (compared byte for byte). Errors: "Unknown tool: {name}"
// for a name that is not one of the eighteen database tools, the refusals
// of the tools, and the parser's, the driver's and the analysis's errors.
ToolResult execute_tool(mongo::Client& client, const ipc::AppHandle& app, std::string_view name,
                        const mg::Json& arguments, const ToolTarget& target);

}  // namespace mg::tools
