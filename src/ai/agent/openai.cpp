// The chat-completions API, streamed as server-sent events of
// chat.completion.chunk objects and ended by "data: [DONE]". Used for the
// public OpenAI address and for compatible servers under their own base.

#include <map>

#include "ai/agent/options.hpp"
#include "ai/agent/provider.hpp"
#include "ai/agent/wire.hpp"

namespace mg::agent {
namespace {

// The messages in the API's form, written one at a time into `out`.
void openai_messages(const ModelRequest& request, wire::ArrayText& out) {
  // The system instruction is the first message of the list, not a member of the body.
  if (!request.system.empty()) out.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& m : request.messages) {
    // The API wants one message per result, so a tool message with three results becomes three.
    // Its other parts are not sent.
    if (m.role == Role::tool) {
      for (const auto& p : m.content) {
        if (p.kind == Part::Kind::tool_result) {
          out.push_back({{"role", "tool"}, {"tool_call_id", p.id}, {"content", p.text}});
        }
      }
      continue;
    }
    std::string text = m.text();
    if (m.role == Role::user) {
      // Results given in a user message (another provider's form) stay
      // results here.
      for (const auto& p : m.content) {
        if (p.kind == Part::Kind::tool_result) {
          out.push_back({{"role", "tool"}, {"tool_call_id", p.id}, {"content", p.text}});
        }
      }
      if (!text.empty() || m.tool_calls().empty()) out.push_back({{"role", "user"}, {"content", text}});
      continue;
    }
    auto calls = m.tool_calls();
    // The API takes a null content only beside tool calls; an empty answer
    // goes as an empty text.
    Json msg{{"role", "assistant"}, {"content", text.empty() && !calls.empty() ? Json(nullptr) : Json(text)}};
    if (!calls.empty()) {
      Json list = Json::array();
      for (const auto* c : calls) {
        // The API takes the arguments as a text holding JSON, so the object is dumped: {"a":1}
        // goes out as "{\"a\":1}". Null is turned into {} first, or the text would read "null".
        list.push_back(
            {{"id", c->id},
             {"type", "function"},
             {"function",
              {{"name", c->name}, {"arguments", (c->arguments.is_null() ? Json::object() : c->arguments).dump()}}}});
      }
      msg["tool_calls"] = std::move(list);
    }
    out.push_back(msg);
  }
  out.close();
}

// Gathers one tool call whose pieces are spread over several chunks; `arguments` is JSON text that
// need not be readable before the last piece.
struct CallParts {
  std::string id;
  std::string name;
  std::string arguments;
};

// complete() names the optional member and send() makes one request with the members it is handed.
// What a stream gathers lives in locals of send(), so a further call for the same request starts
// empty.
class OpenAiClient : public ModelClient {
 public:
  OpenAiClient(ClientOptions options, bool official) : options_(std::move(options)), official_(official) {}

  ProviderResult<ModelResponse> complete(const ModelRequest& request, const CancelToken& cancel,
                                         const TextSink& on_text) override {
    std::vector<OptionalMember> optional;
    if (request.reasoning_effort) optional.push_back({"reasoning_effort", *request.reasoning_effort});
    return send_with_options(
        request, options_.base_url, optional,
        [&](const std::vector<const OptionalMember*>& members) { return send(request, members, cancel, on_text); });
  }

 private:
  ProviderResult<ModelResponse> send(const ModelRequest& request, const std::vector<const OptionalMember*>& members,
                                     const CancelToken& cancel, const TextSink& on_text) const {
    Json body = Json::object();
    body["model"] = request.model;
    // Holds the member's place; openai_messages() writes the list through the callback below.
    body["messages"] = wire::written_member();
    if (!request.tools.empty()) body["tools"] = wire::function_tools(request.tools);
    // The public API counts reasoning in max_completion_tokens; compatible
    // servers know max_tokens.
    body[official_ ? "max_completion_tokens" : "max_tokens"] = request.max_tokens;
    body["stream"] = true;
    // Without this option a streamed answer carries no token counts. With it they come in a chunk
    // of their own near the end.
    body["stream_options"] = {{"include_usage", true}};
    // Comes last, so an optional member replaces a fixed one of the same name.
    for (const auto* m : members) body[m->name] = m->value;

    wire::Post post = wire::json_post(options_.base_url + "/chat/completions", body, [&](std::string& out) {
      wire::ArrayText messages(out);
      openai_messages(request, messages);
    });
    wire::add_bearer_key(post, options_.api_key);

    ModelResponse response;
    std::string text;
    std::string refusal;
    // Keyed by the call's index in the answer, since later pieces of a call carry that and need
    // not repeat its id; the order of the keys is the order of the calls in the message.
    std::map<std::size_t, CallParts> calls;
    std::string finish;
    // A provider that takes the request and never answers ends it after a
    // while, not at the five-minute idle limit.
    FirstEventWatch watch(cancel, options_.first_event);
    auto on_event = [&](Json& event, std::string_view data) -> wire::Shaped<std::optional<ProviderError>> {
      watch.seen();
      TRY(wire::expect_object(event, "the chunk"));
      if (event.contains("error")) {
        return wire::bad_response("the chat-completions API reported an error: " + std::string(data),
                                  std::string(data));
      }
      // Must stay ahead of the test on choices: the chunk that carries the usage has an empty
      // choices list and would return before its counts were read.
      if (const Json* usage = TRY(wire::optional_object(event, "usage"))) {
        response.usage.input_tokens = TRY(wire::count_of(*usage, "prompt_tokens", 0));
        response.usage.output_tokens = TRY(wire::count_of(*usage, "completion_tokens", 0));
      }
      const Json* choices = TRY(wire::optional_array(event, "choices"));
      if (choices == nullptr || choices->empty()) return std::nullopt;
      // Only the first choice is read; the request does not ask for more than one.
      const Json& choice = (*choices)[0];
      TRY(wire::expect_object(choice, "a choice"));
      if (const Json* d = TRY(wire::optional_object(choice, "delta"))) {
        if (auto piece = TRY(wire::optional_text(*d, "content"))) {
          text += *piece;
          if (on_text) on_text(*piece);
        }
        // Collected apart from the answer's text and not passed to on_text. At the end, a
        // non-empty refusal marks the response.
        refusal += TRY(wire::text_of(*d, "refusal"));
        if (const Json* tool_calls = TRY(wire::optional_array(*d, "tool_calls"))) {
          for (const auto& tc : *tool_calls) {
            TRY(wire::expect_object(tc, "a tool call"));
            // Creates the entry at the first piece and finds it again for later ones. A first
            // piece with id "c1" and name "read", then {"p": and 1} as arguments, ends as one call
            // of read with {"p":1}. A missing index counts as 0.
            CallParts& c = calls[TRY(wire::count_of(tc, "index", 0))];
            // The id is replaced while name and arguments are appended: an id repeated in later
            // chunks must not double, and a chunk without one leaves it as it is.
            if (auto id = TRY(wire::optional_text(tc, "id"))) c.id = std::move(*id);
            if (const Json* f = TRY(wire::optional_object(tc, "function"))) {
              c.name += TRY(wire::text_of(*f, "name"));
              c.arguments += TRY(wire::text_of(*f, "arguments"));
            }
          }
        }
      }
      // Chunks before the last carry a null reason, which leaves `finish` untouched.
      if (auto reason = TRY(wire::optional_text(choice, "finish_reason"))) finish = std::move(*reason);
      return std::nullopt;
    };
    auto sent = wire::stream_events(*options_.http, std::move(post), watch.token(),
                                    {wire::Framing::sse, "unreadable chunk from the chat-completions API", "[DONE]"},
                                    on_event, [&] { watch.seen(); });
    // A first-event wait that ran out takes precedence over the error the request itself ended
    // with.
    if (!sent) return std::unexpected(watch.expired() ? watch.error() : sent.error());
    bool done = *sent;
    // *sent tells whether the [DONE] marker was seen. A server that closes without it is accepted
    // if a finish reason had arrived; with neither, the answer counts as cut off.
    if (!done && finish.empty()) return std::unexpected(wire::bad_response("the answer ended before it was complete"));

    if (!text.empty()) response.message.content.push_back(Part::make_text(std::move(text)));
    for (auto& [index, c] : calls) {
      // No argument text means a call without arguments, {}. Text that cannot be read fails the
      // whole answer, and the error carries that text.
      auto args =
          c.arguments.empty() ? std::optional<Json>(Json::object()) : wire::read_arguments(c.arguments, &watch.token());
      if (!args) return std::unexpected(wire::bad_response("unreadable tool arguments", c.arguments));
      response.message.content.push_back(Part::make_tool_call(c.id, c.name, std::move(*args)));
    }
    response.refusal = !refusal.empty();
    // The empty entry covers a stream that ended with [DONE] but never gave a reason.
    response.finish = wire::finish_reason_of(finish, {{"", FinishReason::stop},
                                                      {"stop", FinishReason::stop},
                                                      {"length", FinishReason::length},
                                                      {"tool_calls", FinishReason::tool_calls},
                                                      {"function_call", FinishReason::tool_calls},
                                                      {"content_filter", FinishReason::content_filter}});
    // A refusal ends like any answer; the refusal text marks it.
    if (response.refusal && response.finish == FinishReason::stop) response.finish = FinishReason::content_filter;
    response.finish_text = finish;
    return response;
  }

  ClientOptions options_;
  // Decides just the name of the token-limit member in send(); requests are otherwise built alike.
  bool official_;
};

}  // namespace

// `official` should be true only for a server that knows max_completion_tokens, since max_tokens
// is then not sent.
std::unique_ptr<ModelClient> make_openai_client(ClientOptions options, bool official) {
  return std::make_unique<OpenAiClient>(std::move(options), official);
}

}  // namespace mg::agent
