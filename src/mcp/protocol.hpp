#pragma once
// The JSON-RPC 2.0 messages of the Model Context Protocol that the endpoint
// answers: "initialize", "ping", "tools/list" and "tools/call". Stateless:
// every method works whether or not "initialize" came first, and
// notifications (messages without "id") are never answered.
//
// Replies keep the key order of the wire format. A tool that fails is a
// normal result with "isError" true; the only JSON-RPC errors here are an
// unknown method (-32601) and an unknown tool (-32602). The endpoint answers
// a batch or a message that is no object with -32600 itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "ai/tool_calls.hpp"
#include "ai/tool_catalogue.hpp"
#include "core/cancel.hpp"
#include "ipc/app_handle.hpp"

namespace mg::mcp {

inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
inline constexpr std::string_view kInstructions =
    "Tools for the MongoDB open in Mossgate. Call get_user_view first to see what the user is looking at "
    "(connection, collection, query, documents, metrics). Reads and writes may wait for the user's approval in "
    "the app. There are no delete tools. ";

// {"jsonrpc": "2.0", "id": id, "error": {"code", "message"}}.
mg::Json jsonrpc_error(const mg::Json& id, std::int64_t code, std::string_view message);

// {"name", "description", "inputSchema"} per tool, in catalogue order.
mg::Json mcp_tools_list(const std::vector<ai::ToolDefinition>& catalogue);

// The reply to one message, or none for a notification or a value that is
// not an object. A "tools/call" blocks while its tool waits and runs (see
// mcp_call_tool); everything else answers at once.
std::optional<mg::Json> mcp_handle_message(const ipc::AppHandle& app, const mg::Json& message,
                                           const CancelToken& cancel);

// Whether `message` is a "tools/call" request: the one method that may wait
// (for the user, for a server). Every other message answers at once.
bool is_tool_call_request(const mg::Json& message);

// The reply to a "tools/call" as compact JSON text, written directly: the
// text of call_result's envelope.
std::string call_result_text(const mg::Json& id, const ai::ToolCallResult& outcome);

// Answers a "tools/call" request as mcp_handle_message does, without
// blocking: `done` receives the reply's JSON text once the call has ended,
// and the call runs as start_mcp_call_tool describes (`resume` runs its tool;
// a call that runs none ends on the calling thread).
void start_tool_call_reply(const ipc::AppHandle& app, const mg::Json& message, const CancelToken& cancel,
                           const ai::ToolCallResume& resume, std::move_only_function<void(std::string)> done);

}  // namespace mg::mcp
