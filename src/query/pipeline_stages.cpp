// The stages of a typed pipeline, for the interface's stage editor.

#include "core/json.hpp"

#include "query/handlers.hpp"
#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"

namespace mg::query {

Result<mg::Json> parse_pipeline_stages(std::string_view pipeline) {
  std::vector<Document> stages = TRY(parse_shell_pipeline(pipeline));
  mg::Json out = mg::Json::array();
  for (const Document& stage : stages) out.push_back(to_canonical_json(stage));
  return out;
}

const ipc::record::RecordSpec<PipelineStagesArgs>& record_spec(std::type_identity<PipelineStagesArgs>) {
  static const ipc::record::RecordSpec<PipelineStagesArgs> spec{
      "PipelineStagesArgs", {ipc::record::required("pipeline", &PipelineStagesArgs::pipeline, ipc::decode::text)}};
  return spec;
}

ipc::Answer<std::vector<ipc::JsonDocument>> parse_pipeline_stages_command(ipc::Invocation& /*in*/,
                                                                          const PipelineStagesArgs& args) {
  return ipc::items_of<ipc::JsonDocument>(TRY(parse_pipeline_stages(args.pipeline)));
}

}  // namespace mg::query
