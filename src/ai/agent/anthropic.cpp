// The Anthropic Messages API, streamed as server-sent events:
// message_start, content_block_start/delta/stop, message_delta (stop reason,
// usage), message_stop, ping and error.

#include <map>

#include "ai/agent/options.hpp"
#include "ai/agent/provider.hpp"
#include "ai/agent/wire.hpp"

namespace mg::agent {
namespace {

// Turns one message's parts into Messages API content blocks, in their order. Parts that yield
// nothing are left out, so the array may come back empty; send() tests for that and then skips the
// whole message.
Json content_of(const Message& m) {
  Json blocks = Json::array();
  for (const auto& p : m.content) {
    switch (p.kind) {
      case Part::Kind::text:
        if (!p.text.empty()) blocks.push_back({{"type", "text"}, {"text", p.text}});
        break;
      case Part::Kind::tool_call:
        // The input is sent as an object whatever the part holds: a Part whose arguments were
        // never set holds null and goes out as {}.
        blocks.push_back({{"type", "tool_use"},
                          {"id", p.id},
                          {"name", p.name},
                          {"input", p.arguments.is_object() ? p.arguments : Json::object()}});
        break;
      case Part::Kind::tool_result:
        blocks.push_back(
            {{"type", "tool_result"}, {"tool_use_id", p.id}, {"content", p.text}, {"is_error", p.is_error}});
        break;
      case Part::Kind::reasoning:
        // Thinking goes back unchanged, and only to the provider that made it.
        if (p.provider == "anthropic" && p.signature) {
          // A reasoning part without a signature is left out like a foreign one; the test above
          // also guards the dereference here.
          blocks.push_back({{"type", "thinking"}, {"thinking", p.text}, {"signature", *p.signature}});
        }
        break;
    }
  }
  return blocks;
}

// Gathers one content block while its deltas arrive. `text` serves both text and thinking blocks,
// `type` telling them apart at the end; `json` holds the pieces of a tool's input, which can be
// parsed only once they are joined.
struct Block {
  std::string type;
  std::string text;
  std::string id;
  std::string name;
  std::string json;
  // Stays unset when no signature_delta came, and content_of() then does not send the thinking
  // back.
  std::optional<std::string> signature;
};

// complete() lists the optional body members and send() makes one request with those it is handed.
// send() is const and keeps its stream state in locals, so it can be called again for the same
// request without leftovers from an earlier try.
class AnthropicClient : public ModelClient {
 public:
  explicit AnthropicClient(ClientOptions options) : options_(std::move(options)) {}

  ProviderResult<ModelResponse> complete(const ModelRequest& request, const CancelToken& cancel,
                                         const TextSink& on_text) override {
    std::vector<OptionalMember> optional;
    // The effort sits one level down in the body: "high" becomes
    // {"output_config":{"effort":"high"}}.
    if (request.reasoning_effort) optional.push_back({"output_config", {{"effort", *request.reasoning_effort}}});
    for (auto& [k, v] : request.extra.items()) optional.push_back({k, v});
    return send_with_options(
        request, options_.base_url, optional,
        [&](const std::vector<const OptionalMember*>& members) { return send(request, members, cancel, on_text); });
  }

 private:
  ProviderResult<ModelResponse> send(const ModelRequest& request, const std::vector<const OptionalMember*>& members,
                                     const CancelToken& cancel, const TextSink& on_text) const {
    Json body = Json::object();
    body["model"] = request.model;
    body["max_tokens"] = request.max_tokens;
    if (!request.system.empty()) body["system"] = request.system;
    // Only marks the member's place; the callback given to json_post below writes the messages.
    body["messages"] = wire::written_member();
    if (!request.tools.empty()) {
      Json tools = Json::array();
      for (const auto& t : request.tools) {
        tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema}});
      }
      body["tools"] = std::move(tools);
    }
    body["stream"] = true;
    // Set after the fixed members, so an optional one of the same name replaces the value above: a
    // max_tokens of 500 handed in here wins over request.max_tokens.
    for (const auto* m : members) body[m->name] = m->value;

    // The history is written one message at a time, never as one tree.
    wire::Post post = wire::json_post(options_.base_url + "/v1/messages", body, [&](std::string& out) {
      wire::ArrayText messages(out);
      for (const auto& m : request.messages) {
        // Built before the message is written, so that one without blocks can be skipped. An
        // assistant message holding only another provider's reasoning is such a case.
        Json content = content_of(m);
        if (content.empty()) continue;
        // A message of Role::tool goes out as "user", because the Messages API takes tool results
        // in user messages.
        messages.push_back(
            {{"role", m.role == Role::assistant ? "assistant" : "user"}, {"content", std::move(content)}});
      }
      messages.close();
    });
    post.headers.push_back({"x-api-key", std::string(options_.api_key.view()), true});
    post.headers.push_back({"anthropic-version", "2023-06-01"});
    post.carries_key = !options_.api_key.empty();

    ModelResponse response;
    // Keyed by the event's index, so deltas find their block even when blocks interleave, and
    // ordered, so the loop after the stream adds the parts in index order.
    std::map<std::size_t, Block> blocks;
    // Set by message_stop alone. Without it a connection that closes early would pass for a
    // complete answer.
    bool stopped = false;
    std::string stop_reason;
    // A provider that takes the request and never answers ends it after a
    // while, not at the five-minute idle limit.
    FirstEventWatch watch(cancel, options_.first_event);
    // The result has two layers: the outer one carries a shape fault found by TRY, the inner one
    // an error the API reported. std::nullopt means the stream goes on.
    auto on_event = [&](Json& event, std::string_view data) -> wire::Shaped<std::optional<ProviderError>> {
      watch.seen();
      TRY(wire::expect_object(event, "the event"));
      std::string type = TRY(wire::text_of(event, "type"));
      if (type == "error") {
        return wire::bad_response("the Messages API reported an error: " + std::string(data), std::string(data));
      }
      if (type == "message_start") {
        if (const Json* message = TRY(wire::optional_object(event, "message"))) {
          if (const Json* usage = TRY(wire::optional_object(*message, "usage"))) {
            // The input count comes with message_start, the output count later with message_delta,
            // so usage is complete only once both were read.
            response.usage.input_tokens = TRY(wire::count_of(*usage, "input_tokens", 0));
          }
        }
      } else if (type == "content_block_start") {
        const Json& cb = *TRY(wire::object_member(event, "content_block"));
        Block b;
        b.type = TRY(wire::text_of(cb, "type"));
        b.id = TRY(wire::text_of(cb, "id"));
        b.name = TRY(wire::text_of(cb, "name"));
        blocks[TRY(wire::count_of(event, "index", 0))] = std::move(b);
      } else if (type == "content_block_delta") {
        const Json& d = *TRY(wire::object_member(event, "delta"));
        // A delta for an index that was never started creates a Block with an empty type, which
        // the loop after the stream leaves out of the message.
        Block& b = blocks[TRY(wire::count_of(event, "index", 0))];
        std::string dt = TRY(wire::text_of(d, "type"));
        if (dt == "text_delta") {
          std::string piece = TRY(wire::text_of(d, "text"));
          b.text += piece;
          if (on_text) on_text(piece);
        } else if (dt == "input_json_delta") {
          // A piece may break off anywhere, as in {"pa and then th":1}, so nothing is parsed here.
          b.json += TRY(wire::text_of(d, "partial_json"));
        } else if (dt == "thinking_delta") {
          b.text += TRY(wire::text_of(d, "thinking"));
        } else if (dt == "signature_delta") {
          // The first piece turns the unset signature into text; later ones are appended to it.
          b.signature = b.signature.value_or("") + TRY(wire::text_of(d, "signature"));
        }
      } else if (type == "message_delta") {
        const Json& d = *TRY(wire::object_member(event, "delta"));
        if (auto reason = TRY(wire::optional_text(d, "stop_reason"))) stop_reason = std::move(*reason);
        if (const Json* usage = TRY(wire::optional_object(event, "usage"))) {
          // The count so far is the fallback, so a usage object without output_tokens does not
          // reset it to 0.
          response.usage.output_tokens = TRY(wire::count_of(*usage, "output_tokens", response.usage.output_tokens));
        }
      } else if (type == "message_stop") {
        stopped = true;
      }
      return std::nullopt;
    };
    auto sent = wire::stream_events(*options_.http, std::move(post), watch.token(),
                                    {wire::Framing::sse, "unreadable event from the Messages API", {}}, on_event,
                                    [&] { watch.seen(); });
    // The watch is asked first, so that a wait that ran out is reported as such and not as
    // whatever error the ended request left behind.
    if (!sent) return std::unexpected(watch.expired() ? watch.error() : sent.error());
    if (!stopped) return std::unexpected(wire::bad_response("the answer ended before message_stop"));

    for (auto& [index, b] : blocks) {
      if (b.type == "text") {
        response.message.content.push_back(Part::make_text(std::move(b.text)));
      } else if (b.type == "tool_use") {
        // A tool called without input may send no pieces at all; that counts as {}. Text that is
        // there but cannot be read fails the whole answer, so no call runs with guessed arguments.
        auto args = b.json.empty() ? std::optional<Json>(Json::object()) : wire::read_arguments(b.json, &watch.token());
        if (!args) return std::unexpected(wire::bad_response("unreadable tool input", b.json));
        response.message.content.push_back(Part::make_tool_call(b.id, b.name, std::move(*args)));
      } else if (b.type == "thinking") {
        Part p;
        p.kind = Part::Kind::reasoning;
        p.text = std::move(b.text);
        p.signature = std::move(b.signature);
        // content_of() compares this name before it sends the thinking back; the two texts must
        // stay equal.
        p.provider = "anthropic";
        response.message.content.push_back(std::move(p));
      }
    }
    // The empty entry covers a stream that ended properly but gave no stop reason.
    response.finish = wire::finish_reason_of(stop_reason, {{"", FinishReason::stop},
                                                           {"end_turn", FinishReason::stop},
                                                           {"stop_sequence", FinishReason::stop},
                                                           {"max_tokens", FinishReason::length},
                                                           {"tool_use", FinishReason::tool_calls},
                                                           {"refusal", FinishReason::content_filter}});
    // Kept apart from `finish`, where a refusal becomes the general content_filter; finish_text
    // below holds the API's own word.
    response.refusal = stop_reason == "refusal";
    response.finish_text = stop_reason;
    return response;
  }

  ClientOptions options_;
};

}  // namespace

std::unique_ptr<ModelClient> make_anthropic_client(ClientOptions options) {
  return std::make_unique<AnthropicClient>(std::move(options));
}

}  // namespace mg::agent
