#pragma once
// The handlers of the query commands, one per row of query/commands.cpp.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"

namespace mg::query {

// "parse_pipeline_stages" {pipeline: text}: the stages of a typed pipeline,
// each in canonical Extended JSON, in order. Blank text gives []. Failure:
// the parser's "parse." error. Defined in pipeline_stages.cpp.
Result<mg::Json> parse_pipeline_stages(std::string_view pipeline);

// {pipeline}: parse_pipeline_stages.
struct PipelineStagesArgs {
  std::string pipeline;
};
const ipc::record::RecordSpec<PipelineStagesArgs>& record_spec(std::type_identity<PipelineStagesArgs>);

ipc::Answer<std::vector<ipc::JsonDocument>> parse_pipeline_stages_command(ipc::Invocation& in,
                                                                          const PipelineStagesArgs& args);

}  // namespace mg::query
