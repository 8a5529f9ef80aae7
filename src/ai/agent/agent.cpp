/*
 * Runs a conversation with a model in turns: each turn sends the history, passes streamed text to
 * the sink, runs the tools the model called and adds their results, until a reply comes without
 * calls. Tools are checked before the first request, and the depth of each call's arguments before
 * any tool sees them. Failures reach the caller as error items through the sink, while a cancelled
 * run or a sink that returns false ends it without a further item. The one-shot prompt is the same
 * loop with no tools and one turn, its items gathered into a single result.
 */
#include "ai/agent/agent.hpp"

#include <algorithm>
#include <set>

namespace mg::agent {
namespace {

ProviderError error_of(ErrorKind kind, std::string message) {
  ProviderError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// Only a tool call or non-empty text counts as an answer, so a message with no parts, or with
// parts of other kinds alone, is empty.
bool empty_answer(const Message& m) {
  for (const auto& p : m.content) {
    if (p.kind == Part::Kind::tool_call) return false;
    if (p.kind == Part::Kind::text && !p.text.empty()) return false;
  }
  return true;
}

}  // namespace

// A scalar has depth 0 and a flat container 1; [[1]] gives 2, the largest size the stack reaches.
// The walk stops at the first container beyond `limit`, so the result is then a lower bound,
// enough to compare with the limit.
int json_depth(const Json& value, int limit) {
  // An explicit stack of (container, next child index): arguments come from
  // a model or an agent and may nest far deeper than the call stack allows.
  struct Frame {
    const Json* node;
    Json::const_iterator next;
  };
  if (!value.is_structured()) return 0;
  std::vector<Frame> stack{{&value, value.begin()}};
  int deepest = 1;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->end()) {
      stack.pop_back();
      continue;
    }
    const Json& child = *top.next;
    // Must come before the push below, which may reallocate the stack and leave `top` dangling;
    // `child` lives in the JSON tree and stays valid.
    ++top.next;
    if (!child.is_structured()) continue;
    stack.push_back({&child, child.begin()});
    deepest = std::max(deepest, static_cast<int>(stack.size()));
    if (deepest > limit) return deepest;
  }
  return deepest;
}

ProviderResult<void> check_tools(const std::vector<Tool>& tools) {
  std::set<std::string> names;
  for (const auto& t : tools) {
    if (t.spec.name.empty() || !names.insert(t.spec.name).second || !t.call) {
      return std::unexpected(error_of(ErrorKind::tool_registration, "tool `" + t.spec.name + "` cannot be registered"));
    }
  }
  return {};
}

// The conversation keeps the prompt however the run ends after the tool check, and grows by whole
// tool turns. The final answer is not added to it, only handed over in the final_response item.
void run_stream(const AgentConfig& config, Message prompt, std::vector<Message>& conversation,
                const CancelToken& cancel, const StreamSink& sink) {
  if (auto ok = check_tools(config.tools); !ok) {
    sink(StreamItem::of_error(ok.error()));
    return;
  }
  const std::size_t start = conversation.size();
  conversation.push_back(std::move(prompt));

  ModelRequest request;
  request.model = config.model;
  request.max_tokens = config.max_tokens;
  request.reasoning_effort = config.reasoning_effort;
  request.skip_unsupported = config.skip_unsupported;
  request.extra = config.extra;
  for (const auto& t : config.tools) request.tools.push_back(t.spec);

  for (std::uint32_t turn = 0; turn < config.max_turns; ++turn) {
    if (cancel.is_cancelled()) return;
    StepAdjustment adjust = config.hook ? config.hook->on_step(conversation) : StepAdjustment{};
    request.system = adjust.system.value_or(config.preamble);
    // The conversation itself goes with the request unless the hook gave
    // other messages; it comes back as soon as the request is over.
    const bool lent = !adjust.messages;
    if (lent) {
      request.messages.swap(conversation);
    } else {
      request.messages = std::move(*adjust.messages);
      // The hook's messages are followed by the newest one: the prompt on the first turn, the last
      // tool results later.
      request.messages.push_back(conversation.back());
    }

    bool stopped = false;
    auto response = config.client->complete(request, cancel, [&](std::string_view piece) {
      // This callback cannot end the request: a refusal by the sink is remembered, later pieces
      // are dropped, and the run ends once `complete` returns.
      if (stopped) return;
      if (!sink(StreamItem::of_text(std::string(piece)))) stopped = true;
    });
    // Comes before every return below, or the caller would be left with an empty conversation.
    if (lent) conversation.swap(request.messages);
    std::vector<Message>().swap(request.messages);
    if (stopped || cancel.is_cancelled()) return;
    if (!response) {
      sink(StreamItem::of_error(response.error()));
      return;
    }
    StreamItem end;
    end.kind = StreamItem::Kind::response_end;
    end.finish = response->finish;
    end.usage = response->usage;
    if (!sink(std::move(end))) return;

    // Arguments nested beyond the bound never reach a tool, the history or
    // a later request: the call keeps an empty object and fails.
    std::set<const Part*> too_deep;
    for (auto& part : response->message.content) {
      if (part.kind == Part::Kind::tool_call && json_depth(part.arguments) > kMaxArgumentDepth) {
        part.arguments = Json::object();
        too_deep.insert(&part);
      }
    }
    // These pointers, like those in `too_deep`, refer to parts inside the response, so its message
    // must stay in place until the tool loop is over.
    auto calls = response->message.tool_calls();
    if (calls.empty()) {
      if (empty_answer(response->message)) {
        if (response->finish == FinishReason::length) {
          sink(StreamItem::of_error(error_of(ErrorKind::output_limit_empty, std::string(kEmptyAtLimitText))));
          return;
        }
        if (response->finish == FinishReason::content_filter || response->refusal) {
          sink(StreamItem::of_error(error_of(ErrorKind::refused, std::string(kEmptyFilteredText))));
          return;
        }
      }
      StreamItem final_item;
      final_item.kind = StreamItem::Kind::final_response;
      // Only this run's messages are copied: with 4 earlier ones and one tool turn, the prompt,
      // the calls, the results and the answer make 4 items.
      final_item.messages.assign(conversation.begin() + static_cast<std::ptrdiff_t>(start), conversation.end());
      final_item.messages.push_back(std::move(response->message));
      sink(std::move(final_item));
      return;
    }

    Message results{Role::tool, {}};
    for (const auto* call : calls) {
      if (config.hook) config.hook->on_tool_call(*call);
      if (cancel.is_cancelled()) return;
      ToolOutput output;
      const Tool* tool = nullptr;
      for (const auto& t : config.tools) {
        if (t.spec.name == call->name) tool = &t;
      }
      if (too_deep.contains(call)) {
        output = {"The arguments of this call are nested more than " + std::to_string(kMaxArgumentDepth) +
                      " levels deep; it did not run.",
                  true};
      } else if (tool == nullptr) {
        output = {"Tool '" + call->name + "' does not exist.", true};
      } else {
        output = tool->call(call->arguments, cancel);
      }
      results.content.push_back(Part::make_tool_result(call->id, call->name, std::move(output.text), output.is_error));
    }
    // Calls and results enter the history together, so cancelling midway leaves no call there
    // without its result.
    if (cancel.is_cancelled()) return;
    conversation.push_back(std::move(response->message));
    conversation.push_back(std::move(results));
  }
  sink(StreamItem::of_error(error_of(ErrorKind::turn_limit, "reached the limit of " + std::to_string(config.max_turns) +
                                                                " model turns without a final answer")));
}

// A tool call by the model still uses up the only turn and ends in the turn_limit error. A
// cancelled run yields neither error nor answer, and so returns bad_response.
ProviderResult<std::string> prompt_once(const AgentConfig& config, std::string text, const CancelToken& cancel) {
  AgentConfig plain = config;
  plain.tools.clear();
  plain.max_turns = 1;
  std::optional<ProviderError> error;
  std::optional<std::string> answer;
  std::vector<Message> conversation;
  run_stream(plain, Message::user(std::move(text)), conversation, cancel, [&](StreamItem&& item) {
    if (item.kind == StreamItem::Kind::error) error = std::move(item.error);
    if (item.kind == StreamItem::Kind::final_response && !item.messages.empty()) {
      answer = item.messages.back().text();
    }
    return true;
  });
  if (error) return std::unexpected(std::move(*error));
  if (!answer) {
    return std::unexpected(error_of(ErrorKind::bad_response, "agent run ended without producing a final response"));
  }
  return *answer;
}

}  // namespace mg::agent
