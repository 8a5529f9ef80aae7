#pragma once
// The events the copilot's tool road sends to every page (ai/commands.cpp
// declares them).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ai/chat_items.hpp"
#include "ai/tool_calls.hpp"
#include "ipc/events.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::ai {

// Payload of "agent-approval": a tool call of the MCP endpoint waits for the
// user's consent.
struct AgentApproval {
  std::string request_id;
  ToolItem item;
  // The whole call the user is asked about; none: not sent.
  std::optional<ApprovalCall> call;
};
constexpr std::string_view event_name(std::type_identity<AgentApproval>) { return "agent-approval"; }
// {"requestId", "item"}, then "call" when there is one.
const ipc::ReplySpec<AgentApproval>& reply_spec(std::type_identity<AgentApproval>);
AgentApproval json_sample(std::type_identity<AgentApproval>);

}  // namespace mg::ai
