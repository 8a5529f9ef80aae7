#pragma once
// The agent run engine: the model side of one copilot turn. It assembles an
// agent (client, catalogue tools, system prompt, 30 model turns, the step
// hook), streams the run, forwards answer text to the host while watching
// the stop signal, and returns the turn's history and error.
//
// The engine holds no application state: everything the user sees goes
// through the AgentHost.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent/agent.hpp"
#include "ai/provider_resolution.hpp"
#include "ai/stop_signal.hpp"
#include "ai/tool_calls.hpp"
#include "core/cancel.hpp"

namespace mg::ai {

class AgentHost {
 public:
  virtual ~AgentHost() = default;
  virtual void emit_text_delta(std::string_view piece) = 0;
  // `messages` is the run's own list, valid only during the call.
  virtual void checkpoint_chat(std::span<const agent::Message> messages) = 0;
  virtual std::string system_prompt() = 0;
  virtual ToolCallResult tool_call(ToolCall call, const CancelToken& cancel) = 0;
};

struct TurnResult {
  std::vector<agent::Message> messages;
  std::optional<AppError> error;
};

inline constexpr std::uint32_t kMaxModelTurns = 30;

TurnResult run_turn(const std::shared_ptr<AgentHost>& host, const ResolvedProvider& provider,
                    std::vector<agent::Message> history, std::string text, const StopSignal& stop,
                    const std::vector<ToolDefinition>& tools);

}  // namespace mg::ai
