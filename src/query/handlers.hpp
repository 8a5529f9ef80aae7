#pragma once
// The handlers of the query commands, one per row of query/commands.cpp.

#include <string_view>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::query {

// "parse_pipeline_stages" {pipeline: text}: the stages of a typed pipeline,
// each in canonical Extended JSON, in order. Blank text gives []. Failure:
// the parser's "parse." error. Defined in pipeline_stages.cpp.
Result<mg::Json> parse_pipeline_stages(std::string_view pipeline);
ipc::Reply parse_pipeline_stages_command(ipc::Invocation& in);

}  // namespace mg::query
