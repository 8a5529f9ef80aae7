#include "mcp/tool_call.hpp"

#include "ai/user_view.hpp"
#include "core/uuid.hpp"
#include "ipc/events.hpp"

namespace mg::mcp {

ai::ToolCallResult mcp_call_tool(const ipc::AppHandle& app, const std::string& name,
                                 const nlohmann::ordered_json& arguments, const CancelToken& cancel) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state) return {std::string(ai::kDenialText), true};
  // The summary is made from the view the user has now; the road keeps its
  // own copy for the target, taken before any approval wait.
  auto view = ai::user_view_snapshot(*ai_state);
  ai::ToolItem item{"mcp-" + uuid_v4(),      name,         ai::tool_catalogue(app)->summary(name, arguments, view),
                    ai::ToolStatus::pending, std::nullopt, ai::ToolSource::mcp};
  ai::ToolCall call{item.id, name, arguments};
  auto publish = [&app](const ai::ToolItem& state) { ipc::emit(app, ipc::AgentActivity{ai::to_json(state)}); };
  return ai::run_tool_call(app, call, std::move(item), publish, nullptr, std::nullopt, cancel);
}

}  // namespace mg::mcp
