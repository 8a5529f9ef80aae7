#pragma once
// Agent: a model client, a system instruction, tools and a hook, and the
// multi-turn tool loop that drives them.
//
// A run sends the conversation to the model; when the answer asks for tools,
// each call is announced to the hook, executed, and its result added; then
// the model is asked again, until it answers without tool calls, the turn
// limit is reached, an error occurs or the caller stops. Everything happens
// on the calling thread; the caller's token aborts a model request at once
// and is handed to every tool call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/agent/message.hpp"
#include "ai/agent/provider.hpp"

namespace mg::agent {

struct ToolOutput {
  std::string text;
  bool is_error = false;
};

struct Tool {
  ToolSpec spec;
  std::function<ToolOutput(const Json& arguments, const CancelToken& cancel)> call;
};

// What the hook may change before a model request.
struct StepAdjustment {
  std::optional<std::string> system;
  // The messages before the pending one; the pending message is added after.
  std::optional<std::vector<Message>> messages;
};

class Hook {
 public:
  virtual ~Hook() = default;
  // Before every model request: `conversation` is what the request sends,
  // its last message the one the request answers. The span is the run's
  // own list, valid only during the call.
  virtual StepAdjustment on_step(std::span<const Message> conversation) {
    (void)conversation;
    return {};
  }
  // When the model's answer announces a tool call, before it runs.
  virtual void on_tool_call(const Part& call) { (void)call; }
};

struct AgentConfig {
  std::shared_ptr<ModelClient> client;
  std::string model;
  std::string name = "default";
  std::string preamble;
  std::vector<Tool> tools;
  std::uint32_t max_turns = 30;
  std::uint32_t max_tokens = 16000;
  std::optional<std::string> reasoning_effort;
  bool skip_unsupported = false;
  Json extra = Json::object();
  Hook* hook = nullptr;
};

// One item of a run's stream, in the order the run produces them.
struct StreamItem {
  enum class Kind { error, text, other, response_end, final_response };
  Kind kind = Kind::other;
  std::string text;                          // text
  std::optional<ProviderError> error;        // error
  FinishReason finish = FinishReason::stop;  // response_end
  std::vector<Message> messages;             // final_response: the messages the run added
  Usage usage;                               // response_end

  static StreamItem of_error(ProviderError error) {
    StreamItem item;
    item.kind = Kind::error;
    item.error = std::move(error);
    return item;
  }
  static StreamItem of_text(std::string text) {
    StreamItem item;
    item.kind = Kind::text;
    item.text = std::move(text);
    return item;
  }
};

// Returns false to stop the run (it ends without further items).
using StreamSink = std::function<bool(StreamItem&&)>;

// Tool-call arguments nested deeper than this are refused before anything
// walks them (and replaced by an empty object in the history).
inline constexpr int kMaxArgumentDepth = 256;
// The nesting depth of a JSON value (a scalar is 0), counted without
// recursion; stops counting once past `limit`.
int json_depth(const Json& value, int limit = kMaxArgumentDepth);

// Checks the tools (two of one name are refused).
ProviderResult<void> check_tools(const std::vector<Tool>& tools);

// Runs `prompt` after the messages of `conversation`, streaming items to
// `sink`. The run adds its messages to `conversation` as it goes, the prompt
// first, a model's answer and its tools' results together once the results
// are in: the history is lent to each request, never copied.
void run_stream(const AgentConfig& config, Message prompt, std::vector<Message>& conversation,
                const CancelToken& cancel, const StreamSink& sink);

// One prompt, no tools: the final answer's text, or the error.
ProviderResult<std::string> prompt_once(const AgentConfig& config, std::string text, const CancelToken& cancel);

}  // namespace mg::agent
