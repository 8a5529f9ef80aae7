#include "ai/engine.hpp"

#include "core/uuid.hpp"

namespace mg::ai {
namespace {

using agent::Message;

// The hook of one run: checkpoints the chat and renews the system prompt
// before every model request, and remembers the id of the call announced
// last for the tool that runs next. It keeps no copy of the history: only
// how many of the run's messages the latest request sent.
class Steps : public agent::Hook {
 public:
  explicit Steps(std::shared_ptr<AgentHost> host) : host_(std::move(host)) {}

  agent::StepAdjustment on_step(std::span<const Message> conversation) override {
    last_count_.with([&](auto& slot) { slot = conversation.size(); });
    host_->checkpoint_chat(conversation);
    return {host_->system_prompt(), std::nullopt};
  }
  void on_tool_call(const agent::Part& call) override {
    if (!call.id.empty()) pending_call_id_.with([&](auto& slot) { slot = call.id; });
  }

  std::string take_call_id() {
    auto id = pending_call_id_.with([](auto& slot) { return std::exchange(slot, std::nullopt); });
    return id ? *id : uuid_v4();
  }
  // The length of the conversation the latest request sent.
  std::optional<std::size_t> last_count() {
    return last_count_.with([](auto& slot) { return slot; });
  }

 private:
  std::shared_ptr<AgentHost> host_;
  Guarded<std::optional<std::string>> pending_call_id_;
  Guarded<std::optional<std::size_t>> last_count_;
};

}  // namespace

TurnResult run_turn(const std::shared_ptr<AgentHost>& host, const ResolvedProvider& provider,
                    std::vector<Message> history, std::string text, const StopSignal& stop,
                    const std::vector<ToolDefinition>& tools) {
  // The history is the run's conversation: the run adds to it in place, and
  // what the turn returns is cut from it.
  const std::size_t before = history.size();
  const auto fallback = [&history, before, &text]() {
    const bool prompted = history.size() > before;
    history.resize(prompted ? before + 1 : before);
    if (!prompted) history.push_back(Message::user(text));
    return std::move(history);
  };
  auto config = build_agent(provider);
  if (!config) return {fallback(), config.error()};
  Steps steps(host);
  for (const auto& def : tools) {
    config->tools.push_back({{def.name, def.description, def.input_schema},
                             [host, &steps, name = def.name](const agent::Json& arguments, const CancelToken& cancel) {
                               auto result = host->tool_call(ToolCall{steps.take_call_id(), name, arguments}, cancel);
                               return agent::ToolOutput{std::move(result.text), result.failed};
                             }});
  }
  if (auto ok = agent::check_tools(config->tools); !ok) {
    return {fallback(), map_provider_error(provider, ok.error())};
  }
  config->preamble = host->system_prompt();
  config->max_turns = kMaxModelTurns;
  config->hook = &steps;

  std::optional<AppError> run_error;
  std::optional<agent::FinishReason> finish;
  std::optional<std::vector<Message>> final_messages;
  agent::run_stream(*config, Message::user(text), history, stop.token(), [&](agent::StreamItem&& item) {
    // A pending stop wins over an item that is ready at the same moment.
    if (stop.signalled()) return false;
    switch (item.kind) {
      case agent::StreamItem::Kind::error:
        run_error = map_provider_error(provider, *item.error);
        return false;
      case agent::StreamItem::Kind::text:
        host->emit_text_delta(item.text);
        return true;
      case agent::StreamItem::Kind::response_end:
        finish = item.finish;
        return true;
      case agent::StreamItem::Kind::final_response:
        final_messages = std::move(item.messages);
        return true;
      case agent::StreamItem::Kind::other:
        return true;
    }
    return true;
  });

  if (final_messages) {
    history.resize(before);
    for (auto& m : *final_messages) history.push_back(std::move(m));
    std::optional<AppError> error;
    if (finish == agent::FinishReason::length) error = AppError("ai.truncated");
    if (finish == agent::FinishReason::content_filter) error = AppError("ai.refused");
    return {std::move(history), std::move(error)};
  }
  if (auto last = steps.last_count()) {
    history.resize(*last);
    return {std::move(history), std::move(run_error)};
  }
  return {fallback(), std::move(run_error)};
}

}  // namespace mg::ai
