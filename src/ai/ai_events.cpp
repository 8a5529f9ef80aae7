/*
 * Describes the approval payload to the ipc layer: the members of its JSON and an example value,
 * put together from the samples of its two parts.
 */
#include "ai/ai_events.hpp"

namespace mg::ai {

const ipc::ReplySpec<AgentApproval>& reply_spec(std::type_identity<AgentApproval>) {
  using namespace ipc::replies;
  using R = AgentApproval;
  // Built on the first call, then shared by later ones.
  static const ipc::ReplySpec<R> spec{"AgentApproval",
                                      {field("requestId", &R::request_id), field("item", &R::item),
                                       omissible("call", &R::call, "The whole call the user is asked about.")}};
  return spec;
}

AgentApproval json_sample(std::type_identity<AgentApproval>) {
  return {"0b7e1c9a-5d3f-4e2a-8c61-000000000002", json_sample(std::type_identity<ToolItem>{}),
          json_sample(std::type_identity<ApprovalCall>{})};
}

}  // namespace mg::ai
