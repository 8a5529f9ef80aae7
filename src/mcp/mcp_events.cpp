#include "mcp/mcp_events.hpp"

#include "core/uuid.hpp"

namespace mg::mcp {

std::string activity_id() { return "mcp-" + uuid_v4(); }

ipc::shape::Type json_type(std::type_identity<McpStatusChange>) { return ipc::shape::of<ai::McpStatus>(); }

void to_json(mg::Json& out, const McpStatusChange& change) { out = mg::Json(change.status); }

const ipc::ReplySpec<AgentActivity>& reply_spec(std::type_identity<AgentActivity>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<AgentActivity> spec{"AgentActivity", {field("item", &AgentActivity::item)}};
  return spec;
}

AgentActivity json_sample(std::type_identity<AgentActivity>) {
  return {json_sample(std::type_identity<ai::ToolItem>{})};
}

void register_mcp_events(ipc::EventTable& table) {
  // The endpoint's state, after each start, stop and failure.
  table.add(ipc::event<McpStatusChange>());
  // Each state of a tool call an agent made.
  table.add(ipc::event<AgentActivity>());
}

}  // namespace mg::mcp
