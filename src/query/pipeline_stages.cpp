// The stages of a typed pipeline, for the interface's stage editor.

#include <utility>

#include "core/json.hpp"

#include "ipc/json_text.hpp"
#include "query/handlers.hpp"
#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"
#include "query/text_to_json.hpp"

namespace mg::query {

// The pieces a stage list is written in: each is let go once the reply
// holds it.
constexpr std::size_t kStagePiece = std::size_t{1} << 20;

Result<PipelineStages> pipeline_stages(std::string_view pipeline) {
  PipelineStages out;
  // Straight from the text where it can be; else each stage through its
  // tree, which gives the same list or the error.
  if (pipeline_stages_json(pipeline, out.pieces, kStagePiece)) return out;
  std::string piece = "[";
  TRY(for_each_pipeline_stage(pipeline, [&](Document&& stage, std::size_t index) -> Status {
    if (index > 0) piece += ',';
    append_canonical_json(piece, stage);
    if (piece.size() >= kStagePiece) out.pieces.push_back(std::exchange(piece, std::string()));
    return {};
  }));
  piece += ']';
  out.pieces.push_back(std::move(piece));
  return out;
}

Result<std::string> parse_pipeline_stages(std::string_view pipeline) {
  PipelineStages stages = TRY(pipeline_stages(pipeline));
  std::string out;
  for (const std::string& piece : stages.pieces) out += piece;
  return out;
}

void to_json(mg::Json& out, PipelineStages&& stages) { out = ipc::raw_json(std::move(stages.pieces)); }

const ipc::record::RecordSpec<PipelineStagesArgs>& record_spec(std::type_identity<PipelineStagesArgs>) {
  static const ipc::record::RecordSpec<PipelineStagesArgs> spec{
      "PipelineStagesArgs", {ipc::record::required("pipeline", &PipelineStagesArgs::pipeline, ipc::decode::text)}};
  return spec;
}

ipc::Answer<PipelineStages> parse_pipeline_stages_command(ipc::Invocation& /*in*/, const PipelineStagesArgs& args) {
  return pipeline_stages(args.pipeline);
}

}  // namespace mg::query
