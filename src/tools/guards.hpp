#pragma once
// The checks made on a tool call before anything runs or any approval is
// asked: pipelines given to "aggregate" and "explain" must parse and hold no
// writing stage, and "run_read_command" runs only read-only commands.
//
// Pure functions; any thread.

#include <array>
#include <span>
#include <string_view>

#include "core/json.hpp"

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::tools {

// The commands "run_read_command" accepts, in the order its refusal lists
// them.
inline constexpr std::array<std::string_view, 27> kReadOnlyCommands{"buildInfo",
                                                                    "hostInfo",
                                                                    "serverStatus",
                                                                    "dbStats",
                                                                    "collStats",
                                                                    "listIndexes",
                                                                    "listCollections",
                                                                    "listDatabases",
                                                                    "replSetGetStatus",
                                                                    "replSetGetConfig",
                                                                    "getParameter",
                                                                    "getCmdLineOpts",
                                                                    "connectionStatus",
                                                                    "currentOp",
                                                                    "top",
                                                                    "getLog",
                                                                    "hello",
                                                                    "isMaster",
                                                                    "ping",
                                                                    "distinct",
                                                                    "count",
                                                                    "dataSize",
                                                                    "connPoolStats",
                                                                    "shardingState",
                                                                    "listShards",
                                                                    "balancerStatus",
                                                                    "getShardMap"};

inline constexpr std::string_view kWriteStageRefusal =
    "$out and $merge are not allowed for the copilot/MCP (they write or replace collections).";

// True when `name` is a read-only command, ASCII letters compared without
// regard to case.
bool is_read_only_command(std::string_view name);

// Refuses a stage with a top-level "$out" or "$merge" key (nested pipelines
// are the server's to refuse).
Status reject_write_stages(std::span<const query::Document> stages);

// The arguments given as typed text (shell syntax) whose keys the approval
// card shows; the inserted documents are shown as they will run instead.
inline constexpr std::array<std::string_view, 8> kTypedTextArguments{"filter",     "update", "options", "pipeline",
                                                                     "projection", "sort",   "keys",    "command"};

// The checks of one call by tool name. First, for every tool: typed text
// that repeats a key anywhere is refused, naming the key. Besides the
// read-only rules: "create_index" options may not set "key" and
// "create_collection" options may not set "create" (the fields the tool
// builds from "keys" and the collection).
// A cancelled `cancel` ends the checks between arguments with the stop text.
Status validate_tool_call(std::string_view name, const mg::Json& arguments, const CancelToken& cancel = {});

}  // namespace mg::tools
