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
//
// The list is written as JSON text one stage at a time, as each stage is
// read, in pieces that a reply lets go as it writes them: neither the
// pipeline's tree nor a JSON tree of its stages is ever held whole.
struct PipelineStages {
  std::vector<std::string> pieces;  // the list's JSON text, in order
};
inline ipc::shape::Type json_type(std::type_identity<PipelineStages>) {
  return ipc::shape::list(ipc::shape::map(ipc::shape::json()));
}
void to_json(mg::Json& out, PipelineStages&& stages);
Result<PipelineStages> pipeline_stages(std::string_view pipeline);
// The same list as one text.
Result<std::string> parse_pipeline_stages(std::string_view pipeline);

// {pipeline}: parse_pipeline_stages.
struct PipelineStagesArgs {
  std::string pipeline;
};
const ipc::record::RecordSpec<PipelineStagesArgs>& record_spec(std::type_identity<PipelineStagesArgs>);

ipc::Answer<PipelineStages> parse_pipeline_stages_command(ipc::Invocation& in, const PipelineStagesArgs& args);

}  // namespace mg::query
