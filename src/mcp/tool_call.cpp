#include "mcp/tool_call.hpp"

#include "ai/user_view.hpp"
#include "core/uuid.hpp"
#include "ipc/events.hpp"
#include "platform/env.hpp"

namespace mg::mcp {

ai::ToolCallResult mcp_call_tool(const ipc::AppHandle& app, const std::string& name, const mg::Json& arguments,
                                 const CancelToken& cancel, std::chrono::milliseconds wait) {
  auto ai_state = app.state<ai::AiState>();
  const auto env = app.state<platform::Env>();
  if (!ai_state || !env) return {std::string(ai::kDenialText), true};
  const Clock& clock = *env->clock;
  // The screen of the page the user used last, taken once: the summary, the
  // approval card and the target all read it.
  auto view = ai::user_view_snapshot(*ai_state);
  ai::ToolItem item{"mcp-" + uuid_v4(),      name,         ai::tool_catalogue(app)->summary(name, arguments, view),
                    ai::ToolStatus::pending, std::nullopt, ai::ToolSource::mcp};
  ai::ToolCall call{item.id, name, arguments, view};
  // The approval wait starts once the item is shown as pending; an answer
  // can only come before its deadline, so a refusal seen after the whole
  // wait (on the Env's clock, as the wait itself) is the wait running out.
  std::optional<Deadline> shown;
  bool timed_out = false;
  auto publish = [&](const ai::ToolItem& state) {
    const Deadline now = clock.now();
    if (state.status == ai::ToolStatus::pending && !shown) shown = now;
    if (state.status == ai::ToolStatus::denied && shown && now - *shown >= wait && !cancel.is_cancelled()) {
      timed_out = true;
    }
    ipc::emit(app, ipc::AgentActivity{ai::to_json(state)});
  };
  auto result = ai::run_tool_call(app, call, std::move(item), publish, nullptr, std::nullopt, cancel, wait);
  if (timed_out) result.text = std::string(kApprovalTimeoutText);
  return result;
}

}  // namespace mg::mcp
