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
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"

#include "ai/ai_state.hpp"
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

// Runs one call; `update` publishes every state of `item`. `channel` is the
// turn's event channel (none for the MCP endpoint), `chat` its chat id.
// `cancel` ends an approval wait (the turn was stopped); the wait runs on the
// clock of the application's Env, and a call that must be approved fails
// when the application has none.
ToolCallResult run_tool_call(const ipc::AppHandle& app, const ToolCall& call, ToolItem item, const ToolUpdate& update,
                             const ipc::Channel* channel, const std::optional<std::string>& chat,
                             const CancelToken& cancel = {}, std::chrono::milliseconds wait = kApprovalWait);

// Registers, announces and waits for the answer, `wait` on `clock` at most
// (the application Env's: a test steps it); false on no, on time-out, on
// cancellation (a yes that crosses it too; a call cancelled before is never
// announced) and when the request was dropped. Once it returns, the request
// is gone from the map: a later answer to it runs nothing. `details` (the whole call,
// see approval_details) travels with the announcement.
bool await_approval(const ipc::AppHandle& app, AiState& ai, const Clock& clock, const ToolItem& item,
                    const ipc::Channel* channel, const std::optional<std::string>& chat, const CancelToken& cancel,
                    std::chrono::milliseconds wait, const mg::Json& details = nullptr);

// What the user approves: the tool, where it runs and its arguments.
struct ApprovalCall {
  struct Connection {
    std::string id;
    std::string name;
    std::string host;
  };
  std::string tool;
  // None when no open connection is chosen.
  std::optional<Connection> connection;
  // The connection is the one the user looks at.
  bool on_screen = false;
  std::optional<std::string> database;
  std::optional<std::string> collection;
  // The catalogue's rows (ToolCatalogue::call_details).
  mg::Json arguments;
};
// {"tool", "connection": {"id", "name", "host"} or null, "onScreen",
// "database", "collection" (null when none), "arguments"}.
void to_json(mg::Json& out, const ApprovalCall& call);

// The ApprovalCall of `call` in its JSON form.
mg::Json approval_details(const state::AppState* state, const ToolCatalogue& catalogue, const ToolCall& call,
                          const std::expected<ToolTarget, std::string>& target, const mg::Json& view);

// The hosts of a connection string, without user, password or options.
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
