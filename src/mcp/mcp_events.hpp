#pragma once
// The events of the MCP endpoint, sent to every page.

#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"

#include "ai/ai_state.hpp"
#include "ai/chat_items.hpp"
#include "ipc/events.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::mcp {

// Payload of "mcp-status": the endpoint's state after a start, a stop or a
// failure, as the settings view reports it.
struct McpStatusChange {
  ai::McpStatus status;
};
constexpr std::string_view event_name(std::type_identity<McpStatusChange>) { return "mcp-status"; }
// The status record itself.
ipc::shape::Type json_type(std::type_identity<McpStatusChange>);
void to_json(mg::Json& out, const McpStatusChange& change);

// Payload of "agent-activity": a tool call of the endpoint changed state.
struct AgentActivity {
  ai::ToolItem item;
};
constexpr std::string_view event_name(std::type_identity<AgentActivity>) { return "agent-activity"; }
// A new id for an agent's tool item, unique for the process.
std::string activity_id();
// {"item"}.
const ipc::ReplySpec<AgentActivity>& reply_spec(std::type_identity<AgentActivity>);
AgentActivity json_sample(std::type_identity<AgentActivity>);
using ipc::replies::to_json;

// Declares the events above.
void register_mcp_events(ipc::EventTable& table);

}  // namespace mg::mcp
