#pragma once
// One tool call from the model's request to the model's answer: the tool
// item the user sees, validation, the user's approval, the target
// connection, execution, and the limits on what the model and the chat
// receive. Shared by the copilot and the MCP endpoint.
//
// Approvals wait in AiState's pending-approval map; `ai_approve` answers one,
// `ai_stop` refuses every one of a chat.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "ipc/reply_spec.hpp"

#include "ai/ai_state.hpp"
#include "ai/approval_call.hpp"
#include "ai/chat_event.hpp"
#include "ai/chat_items.hpp"
#include "ai/tool_catalogue.hpp"
#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/channel.hpp"
#include "state/app_state.hpp"

namespace mg::ai {

inline constexpr std::string_view kDenialText = "The user denied this action. Do not retry it unless they ask.";
inline constexpr std::chrono::seconds kApprovalWait{600};

struct ToolCall {
  std::string id;
  std::string name;
  mg::Json arguments;
  // The user view the call's target is taken from (a copilot turn's view at
  // its start); none: the view when the call begins.
  std::optional<mg::Json> view = std::nullopt;
};

struct ToolCallResult {
  std::string text;
  bool failed = false;
};

using ToolUpdate = std::function<void(const ToolItem&)>;

// How an approval request ended.
enum class ApprovalOutcome {
  approved,
  refused,    // the user said no, or the request was dropped unanswered
  timed_out,  // nobody answered within the wait
  withdrawn,  // the call was cancelled (a yes that crosses it too)
};

// Runs one call; `update` publishes every state of `item`. `channel` is the
// turn's event channel (none for the MCP endpoint), `chat` its chat id.
// `cancel` ends an approval wait (the turn was stopped); the wait runs on the
// clock of the application's Env, and a call that must be approved fails
// when the application has none. Blocks the calling thread until the call
// has ended.
ToolCallResult run_tool_call(const ipc::AppHandle& app, const ToolCall& call, ToolItem item, const ToolUpdate& update,
                             const ChatChannel* channel, const std::optional<std::string>& chat,
                             const CancelToken& cancel = {}, std::chrono::milliseconds wait = kApprovalWait);

// The same road, holding no thread while the call waits for its approval.
// The steps up to the approval run on the calling thread, and so does the
// whole call when it asks nobody and runs no tool (answered from the
// program's own state, or failing before any tool); a tool, after an
// approval or without one, runs as a task handed to `resume`, which must run
// it soon on a thread that may block for the tool. A call that is not
// approved ends on the thread that ended its approval (publishing the
// refusal and calling `done`, which must be quick). `done` receives
// the result and, for a call that asked, how its approval ended; it is
// called exactly once, also when `resume` drops the task unrun (the call
// then ends as withdrawn). `update` may be called from any thread, one call
// at a time.
using ToolCallDone = std::move_only_function<void(ToolCallResult, std::optional<ApprovalOutcome>)>;
using ToolCallResume = std::function<void(std::move_only_function<void()>)>;
void start_tool_call(const ipc::AppHandle& app, ToolCall call, ToolItem item, ToolUpdate update,
                     const CancelToken& cancel, std::chrono::milliseconds wait, const ToolCallResume& resume,
                     ToolCallDone done);

// Registers an approval request, announces it and returns at once; `on_end`
// is called exactly once with its outcome: on the thread of `ai_approve`
// (or of `ai_stop`) for the user's answer, on the approval timer's thread
// when the wait ends or `cancel` withdraws it. It must be quick. Once it is
// called the request is gone from the map: a later answer to it runs
// nothing. A call cancelled before is never announced (withdrawn at once).
// The wait holds no thread: one timer on the Env's `clock` serves every
// approval. `details` (the whole call, see approval_details) travels with
// the announcement.
struct ApprovalWait;
std::shared_ptr<ApprovalWait> request_approval(const ipc::AppHandle& app, AiState& ai,
                                               const std::shared_ptr<const Clock>& clock, const ToolItem& item,
                                               const ChatChannel* channel, const std::optional<std::string>& chat,
                                               const CancelToken& cancel, std::chrono::milliseconds wait,
                                               const std::optional<ApprovalCall>& details,
                                               std::move_only_function<void(ApprovalOutcome)> on_end);
// Withdraws the request now, on the calling thread, unless it has ended.
void withdraw_approval(ApprovalWait& wait);

// request_approval, waiting for the outcome on the calling thread: true
// only for the user's yes. When it returns, the request is gone from the map.
bool await_approval(const ipc::AppHandle& app, AiState& ai, const std::shared_ptr<const Clock>& clock,
                    const ToolItem& item, const ChatChannel* channel, const std::optional<std::string>& chat,
                    const CancelToken& cancel, std::chrono::milliseconds wait,
                    const std::optional<ApprovalCall>& details = std::nullopt);

// The ApprovalCall of `call`, and the same in its JSON form.
ApprovalCall approval_call(const state::AppState* state, const ToolCatalogue& catalogue, const ToolCall& call,
                           const std::expected<ToolTarget, std::string>& target, const mg::Json& view);
mg::Json approval_details(const state::AppState* state, const ToolCatalogue& catalogue, const ToolCall& call,
                          const std::expected<ToolTarget, std::string>& target, const mg::Json& view);

// The hosts of a connection string as mongo::ConnectionString reads them,
// percent-decoded and joined by ",": never its user, password or options.
std::string connection_hosts(std::string_view uri);

// The target connection of a call, or the text for the model.
std::expected<ToolTarget, std::string> resolve_tool_target(const state::AppState& state, const mg::Json& arguments,
                                                           const mg::Json& view);

// At most 4000 characters, then "…".
std::string truncate_item_output(std::string_view text);

// {"connection_id", "name", "focused"} per open connection.
mg::Json list_connections_rows(const state::AppState& state, const std::optional<std::string>& focus);

// Command bodies.
void ai_approve(AiState& ai, const std::string& request_id, bool approved);
void ai_stop(AiState& ai, const std::string& chat_id);

}  // namespace mg::ai
