#pragma once
// One "tools/call" of an external agent: the call is shown to the user as a
// tool item of source "mcp" ("agent-activity" at every change), waits for the
// user's consent through "agent-approval" where the approval mode asks for
// it, and runs on the road the copilot's calls take (ai::run_tool_call).

#include <chrono>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "ai/tool_calls.hpp"
#include "core/cancel.hpp"
#include "ipc/app_handle.hpp"

namespace mg::mcp {

// The text for the agent and whether it reports a failure or a refusal.
// Never fails otherwise. Blocks while the call waits for approval (at most
// ten minutes) and while the tool runs; `cancel` (the endpoint stopping)
// ends the wait as a refusal and cancels the tool. A wait that ends without
// an answer is reported to the agent as such (kApprovalTimeoutText), not as
// the user's refusal.
ai::ToolCallResult mcp_call_tool(const ipc::AppHandle& app, const std::string& name, const mg::Json& arguments,
                                 const CancelToken& cancel, std::chrono::milliseconds wait = ai::kApprovalWait);

inline constexpr std::string_view kApprovalTimeoutText =
    "The user did not answer the approval request in time; the action was not run. Ask the user before trying "
    "again.";

}  // namespace mg::mcp
