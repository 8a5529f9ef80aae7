// Ollama's chat API, streamed as one JSON object per line:
// {"message":{"content":…,"tool_calls":[…]},"done":false} … then
// {"done":true,"done_reason":…}; a line {"error":…} reports a failure.

#include "ai/agent/options.hpp"
#include "ai/agent/provider.hpp"
#include "ai/agent/wire.hpp"
#include "core/json_read.hpp"
#include "core/uuid.hpp"

namespace mg::agent {
namespace {

// The messages in the API's form, written one at a time into `out`.
void messages_of(const ModelRequest& request, wire::ArrayText& out) {
  // The API has no separate member for the system instruction as the Messages API does; it goes
  // first in the list, and is left out when empty.
  if (!request.system.empty()) out.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& m : request.messages) {
    // Remembers whether this message held results, which are sent as messages of their own ahead
    // of its text.
    bool results = false;
    for (const auto& p : m.content) {
      if (p.kind == Part::Kind::tool_result) {
        // The result is tied to its call by the tool's name; the id is not sent.
        out.push_back({{"role", "tool"}, {"content", p.text}, {"tool_name", p.name}});
        results = true;
      }
    }
    // A tool message is finished once its results are out, and so is another message that held
    // results and no text. A user message with both goes on, and its text follows the results.
    if (m.role == Role::tool || (results && m.text().empty())) continue;
    Json msg{{"role", m.role == Role::assistant ? "assistant" : "user"}, {"content", m.text()}};
    auto calls = m.tool_calls();
    if (!calls.empty()) {
      Json list = Json::array();
      for (const auto* c : calls) {
        // Arguments go as a JSON object here, whereas the chat-completions adapter sends them as a
        // text.
        list.push_back(
            {{"function", {{"name", c->name}, {"arguments", c->arguments.is_null() ? Json::object() : c->arguments}}}});
      }
      msg["tool_calls"] = std::move(list);
    }
    out.push_back(msg);
  }
  out.close();
}

// Ollama answers a failure with {"error": "<text>"}: the text is the
// failure's message, as the other providers' error messages are.
ProviderError with_error_text(ProviderError e) {
  // Other kinds of error, and those without a body, keep the message they came with.
  if (e.kind != ErrorKind::http || e.body.empty()) return e;
  auto body = read_json(e.body);
  // The order of the tests matters: an unreadable body stops at the first, and contains() keeps
  // the [] from adding a missing member. If one fails, the error is returned unchanged.
  if (body && body->is_object() && body->contains("error") && (*body)["error"].is_string()) {
    e.message = (*body)["error"].get<std::string>();
  }
  return e;
}

// Makes a single request per complete(), since it has no optional members to try. The stream fills
// locals of that call, and the object itself holds just its options.
class OllamaClient : public ModelClient {
 public:
  explicit OllamaClient(ClientOptions options) : options_(std::move(options)) {}

  ProviderResult<ModelResponse> complete(const ModelRequest& request, const CancelToken& cancel,
                                         const TextSink& on_text) override {
    Json body = Json::object();
    body["model"] = request.model;
    body["messages"] = wire::written_member();
    if (!request.tools.empty()) body["tools"] = wire::function_tools(request.tools);
    body["stream"] = true;
    // Ollama takes the token limit as num_predict inside `options`, not as a member of the body
    // itself.
    body["options"] = {{"num_predict", request.max_tokens}};
    // Ollama knows no reasoning effort; the option is not sent.

    wire::Post post = wire::json_post(options_.base_url + "/api/chat", body, [&](std::string& out) {
      wire::ArrayText messages(out);
      messages_of(request, messages);
    });
    wire::add_bearer_key(post, options_.api_key);

    ModelResponse response;
    std::string text;
    bool done = false;
    std::string reason;
    // A provider that takes the request and never answers ends it after a
    // while, not at the five-minute idle limit.
    FirstEventWatch watch(cancel, options_.first_event);
    auto on_event = [&](Json& event, std::string_view line) -> wire::Shaped<std::optional<ProviderError>> {
      watch.seen();
      TRY(wire::expect_object(event, "the line"));
      // Tested before the rest of the line is read. This covers a failure reported in the stream;
      // one sent with an HTTP error status goes through with_error_text() instead.
      if (event.contains("error")) {
        return wire::bad_response("Ollama reported an error: " + std::string(line), std::string(line));
      }
      if (const Json* m = TRY(wire::optional_object(event, "message"))) {
        std::string piece = TRY(wire::text_of(*m, "content"));
        // An empty piece, as a closing line may carry, is not passed to on_text.
        if (!piece.empty()) {
          text += piece;
          if (on_text) on_text(piece);
        }
        // A call arrives whole in one line, so it goes straight into the response with no
        // gathering by index. The text waits in its own variable until the stream ends.
        if (const Json* calls = TRY(wire::optional_array(*m, "tool_calls"))) {
          for (const auto& tc : *calls) {
            TRY(wire::expect_object(tc, "a tool call"));
            const Json& f = *TRY(wire::object_member(tc, "function"));
            // Ollama gives its calls no id; a stored call needs one that is
            // unique, since other providers refuse a chat with empty ids.
            std::string id = TRY(wire::text_of(tc, "id"));
            if (id.empty()) id = "call_" + uuid_v4();
            auto given = f.find("arguments");
            Json args = given != f.end() && !given->is_null() ? *given : Json::object();
            if (args.is_string()) {
              // Arguments given as a text, such as "{\"a\":1}", are parsed into the object they
              // describe. `args` is replaced only after the parse, because the parser reads from
              // the text it holds.
              auto read = wire::read_arguments(args.get_ref<const std::string&>(), nullptr);
              if (!read) return wire::bad_response("unreadable tool call arguments from Ollama");
              args = std::move(*read);
            }
            response.message.content.push_back(
                Part::make_tool_call(id, TRY(wire::text_of(f, "name")), std::move(args)));
          }
        }
      }
      // Comes after the message was read, so content or calls on the closing line are not lost.
      if (TRY(wire::flag_of(event, "done", false))) {
        done = true;
        // A closing line without a reason counts as an ordinary stop.
        reason = TRY(wire::optional_text(event, "done_reason")).value_or("stop");
        response.usage.input_tokens = TRY(wire::count_of(event, "prompt_eval_count", 0));
        response.usage.output_tokens = TRY(wire::count_of(event, "eval_count", 0));
      }
      return std::nullopt;
    };
    auto sent = wire::stream_events(*options_.http, std::move(post), watch.token(),
                                    {wire::Framing::json_lines, "unreadable line from Ollama", {}}, on_event,
                                    [&] { watch.seen(); });
    if (!sent) {
      if (watch.expired()) return std::unexpected(watch.error());
      return std::unexpected(with_error_text(std::move(sent).error()));
    }
    // Lines may have arrived and been shown already, but without a line marked done the answer is
    // refused as incomplete.
    if (!done) return std::unexpected(wire::bad_response("the answer ended before it was complete"));

    // Must be taken before the text is added: up to here the content holds tool calls alone, so
    // "not empty" means "has calls".
    bool has_calls = !response.message.content.empty();
    // Put at the front, so the stored message has its text before its calls, whatever order they
    // arrived in.
    if (!text.empty()) response.message.content.insert(response.message.content.begin(), Part::make_text(text));
    // Calls outrank the reason, because Ollama may end an answer that calls tools with "stop".
    // Such an answer gets finish tool_calls while finish_text keeps "stop".
    response.finish =
        has_calls
            ? FinishReason::tool_calls
            : wire::finish_reason_of(
                  reason, {{"", FinishReason::stop}, {"stop", FinishReason::stop}, {"length", FinishReason::length}});
    response.finish_text = reason;
    return response;
  }

 private:
  ClientOptions options_;
};

}  // namespace

std::unique_ptr<ModelClient> make_ollama_client(ClientOptions options) {
  return std::make_unique<OllamaClient>(std::move(options));
}

}  // namespace mg::agent
