#pragma once
// Command bodies of the query subsystem, as plain functions for the command
// table.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace mg::ipc {
class CommandTable;
}

namespace mg::query {

// Synchronous command "parse_pipeline_stages" {pipeline: text}: the stages of
// a typed pipeline, each in canonical Extended JSON, in order. Blank text
// gives []. Failure: the parser's "parse." error.
Result<nlohmann::ordered_json> parse_pipeline_stages(std::string_view pipeline);

// Adds the query subsystem's rows to the command table.
void register_query_commands(ipc::CommandTable& table);

}  // namespace mg::query
