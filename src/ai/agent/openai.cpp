// The chat-completions API, streamed as server-sent events of
// chat.completion.chunk objects and ended by "data: [DONE]". Used for the
// public OpenAI address and for compatible servers under their own base.

#include <map>

#include "ai/agent/options.hpp"
#include "ai/agent/provider.hpp"
#include "ai/agent/wire.hpp"

namespace mg::agent {
namespace {

Json messages_of(const ModelRequest& request) {
  Json out = Json::array();
  if (!request.system.empty()) out.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& m : request.messages) {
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
    Json msg{{"role", "assistant"}, {"content", text.empty() ? Json(nullptr) : Json(text)}};
    auto calls = m.tool_calls();
    if (!calls.empty()) {
      Json list = Json::array();
      for (const auto* c : calls) {
        list.push_back(
            {{"id", c->id},
             {"type", "function"},
             {"function",
              {{"name", c->name}, {"arguments", (c->arguments.is_null() ? Json::object() : c->arguments).dump()}}}});
      }
      msg["tool_calls"] = std::move(list);
    }
    out.push_back(std::move(msg));
  }
  return out;
}

struct CallParts {
  std::string id;
  std::string name;
  std::string arguments;
};

class OpenAiClient : public ModelClient {
 public:
  OpenAiClient(ClientOptions options, bool official) : options_(std::move(options)), official_(official) {}

  ProviderResult<ModelResponse> complete(const ModelRequest& request, const CancelToken& cancel,
                                         const TextSink& on_text) override {
    std::vector<OptionalMember> optional;
    if (request.reasoning_effort) optional.push_back({"reasoning_effort", *request.reasoning_effort});
    return send_with_options(
        request, options_.base_url, std::move(optional),
        [&](const std::vector<const OptionalMember*>& members) { return send(request, members, cancel, on_text); });
  }

 private:
  ProviderResult<ModelResponse> send(const ModelRequest& request, const std::vector<const OptionalMember*>& members,
                                     const CancelToken& cancel, const TextSink& on_text) const {
    Json body = Json::object();
    body["model"] = request.model;
    body["messages"] = messages_of(request);
    if (!request.tools.empty()) {
      Json tools = Json::array();
      for (const auto& t : request.tools) {
        tools.push_back(
            {{"type", "function"},
             {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
      }
      body["tools"] = std::move(tools);
    }
    // The public API counts reasoning in max_completion_tokens; compatible
    // servers know max_tokens.
    body[official_ ? "max_completion_tokens" : "max_tokens"] = request.max_tokens;
    body["stream"] = true;
    body["stream_options"] = {{"include_usage", true}};
    for (const auto* m : members) body[m->name] = m->value;

    wire::Post post;
    post.url = options_.base_url + "/chat/completions";
    if (!options_.api_key.empty())
      post.headers.push_back({"authorization", "Bearer " + std::string(options_.api_key.view()), true});
    post.carries_key = !options_.api_key.empty();
    post.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);

    ModelResponse response;
    std::string text;
    std::string refusal;
    std::map<std::size_t, CallParts> calls;
    std::string finish;
    bool done = false;
    std::optional<ProviderError> fault;
    wire::SseDecoder sse;
    auto sent = wire::post_streaming(*options_.http, post, cancel, [&](std::string_view chunk) {
      return sse.feed(chunk, [&](std::string_view, std::string_view data) {
        if (data == "[DONE]") {
          done = true;
          return true;
        }
        try {
          Json event = Json::parse(data);
          if (event.contains("error")) {
            fault = wire::bad_response("the chat-completions API reported an error: " + std::string(data),
                                       std::string(data));
            return false;
          }
          if (event.contains("usage") && event["usage"].is_object()) {
            response.usage.input_tokens = event["usage"].value("prompt_tokens", std::uint64_t{0});
            response.usage.output_tokens = event["usage"].value("completion_tokens", std::uint64_t{0});
          }
          if (!event.contains("choices") || !event["choices"].is_array() || event["choices"].empty()) return true;
          Json& choice = event["choices"][0];
          if (choice.contains("delta") && choice["delta"].is_object()) {
            Json& d = choice["delta"];
            if (d.contains("content") && d["content"].is_string()) {
              const auto& piece = d["content"].get_ref<const std::string&>();
              text += piece;
              if (on_text) on_text(piece);
            }
            if (d.contains("refusal") && d["refusal"].is_string()) refusal += d["refusal"].get<std::string>();
            if (d.contains("tool_calls") && d["tool_calls"].is_array()) {
              for (auto& tc : d["tool_calls"]) {
                CallParts& c = calls[tc.value("index", std::size_t{0})];
                if (tc.contains("id") && tc["id"].is_string()) c.id = tc["id"].get<std::string>();
                if (tc.contains("function") && tc["function"].is_object()) {
                  Json& f = tc["function"];
                  if (f.contains("name") && f["name"].is_string()) c.name += f["name"].get<std::string>();
                  if (f.contains("arguments") && f["arguments"].is_string()) {
                    c.arguments += f["arguments"].get<std::string>();
                  }
                }
              }
            }
          }
          if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
            finish = choice["finish_reason"].get<std::string>();
          }
        } catch (const nlohmann::json::exception&) {
          fault = wire::bad_response("unreadable chunk from the chat-completions API", std::string(data));
          return false;
        }
        return true;
      });
    });
    if (!sent) return std::unexpected(sent.error());
    if (fault) return std::unexpected(*fault);
    if (!done && finish.empty()) return std::unexpected(wire::bad_response("the answer ended before it was complete"));

    if (!text.empty()) response.message.content.push_back(Part::make_text(std::move(text)));
    for (auto& [index, c] : calls) {
      Json args = c.arguments.empty() ? Json::object() : Json::parse(c.arguments, nullptr, false);
      if (args.is_discarded()) return std::unexpected(wire::bad_response("unreadable tool arguments", c.arguments));
      response.message.content.push_back(Part::make_tool_call(c.id, c.name, std::move(args)));
    }
    response.refusal = !refusal.empty();
    if (finish == "stop" || finish.empty()) {
      response.finish = response.refusal ? FinishReason::content_filter : FinishReason::stop;
    } else if (finish == "length") {
      response.finish = FinishReason::length;
    } else if (finish == "tool_calls" || finish == "function_call") {
      response.finish = FinishReason::tool_calls;
    } else if (finish == "content_filter") {
      response.finish = FinishReason::content_filter;
    } else {
      response.finish = FinishReason::other;
    }
    response.finish_text = finish;
    return response;
  }

  ClientOptions options_;
  bool official_;
};

}  // namespace

std::unique_ptr<ModelClient> make_openai_client(ClientOptions options, bool official) {
  return std::make_unique<OpenAiClient>(std::move(options), official);
}

}  // namespace mg::agent
