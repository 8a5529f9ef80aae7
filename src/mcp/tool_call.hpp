#pragma once
// One "tools/call" of an external agent: the call is shown to the user as a
// tool item of source "mcp" ("agent-activity" at every change), waits for the
// user's consent through "agent-approval" where the approval mode asks for
// it, and runs on the road the copilot's calls take (ai::start_tool_call).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "ai/tool_calls.hpp"
#include "core/cancel.hpp"
#include "ipc/app_handle.hpp"

namespace mg::mcp {

// Starts the call and returns; `done` receives the text for the agent and
// whether it reports a failure or a refusal, exactly once. The steps before
// the tool run on the calling thread; a wait for the user's approval (at
// most `wait`) holds no thread; the tool runs as a task handed to `resume`
// (see ai::start_tool_call). `cancel` (the
// endpoint stopping, the client gone) withdraws the approval request and
// cancels the tool. A wait that ends without an answer is reported to the
// agent as such (kApprovalTimeoutText), not as the user's refusal.
void start_mcp_call_tool(const ipc::AppHandle& app, const std::string& name, const mg::Json& arguments,
                         const CancelToken& cancel, std::chrono::milliseconds wait, const ai::ToolCallResume& resume,
                         std::move_only_function<void(ai::ToolCallResult)> done);

// The same, blocking the calling thread until the call has ended; its rest
// runs on the calling thread too.
ai::ToolCallResult mcp_call_tool(const ipc::AppHandle& app, const std::string& name, const mg::Json& arguments,
                                 const CancelToken& cancel, std::chrono::milliseconds wait = ai::kApprovalWait);

inline constexpr std::string_view kApprovalTimeoutText =
    "The user did not answer the approval request in time; the action was not run. Ask the user before trying "
    "again.";

}  // namespace mg::mcp
