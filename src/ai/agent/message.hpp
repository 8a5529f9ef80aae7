#pragma once
// The provider-neutral conversation records of the agent library: a message
// is a role and a list of parts. The copilot keeps them in its chat files in
// the JSON form below and gives them back unchanged.
//
//   {"role":"user"|"assistant"|"tool","content":[part, ...]}
//   part: {"type":"text","text":…}
//         {"type":"tool_call","id":…,"name":…,"arguments":{…}}
//         {"type":"tool_result","id":…,"name":…,"content":…,"isError":bool}
//         {"type":"reasoning","text":…,"signature":…|null,"provider":…}
//
// A reasoning part carries its provider's opaque data; adapters of other
// providers leave it out when a chat changes provider.
//
// Knows nothing of databases. Plain values; no locking.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"

#include "core/error.hpp"

namespace mg::agent {

using Json = mg::Json;

enum class Role { user, assistant, tool };

struct Part {
  enum class Kind { text, tool_call, tool_result, reasoning };
  Kind kind = Kind::text;
  // text: the text; reasoning: the reasoning text; tool_result: the content.
  std::string text;
  // tool_call and tool_result: the call's id and tool name.
  std::string id;
  std::string name;
  // tool_call: the arguments object.
  Json arguments;
  // tool_result: whether the call failed.
  bool is_error = false;
  // reasoning: the provider's signature and the provider's name.
  std::optional<std::string> signature;
  std::string provider;

  static Part make_text(std::string text);
  static Part make_tool_call(std::string id, std::string name, Json arguments);
  static Part make_tool_result(std::string id, std::string name, std::string content, bool is_error);
};

struct Message {
  Role role = Role::user;
  std::vector<Part> content;

  static Message user(std::string text);
  static Message assistant(std::string text);
  // All text parts joined.
  std::string text() const;
  std::vector<const Part*> tool_calls() const;
};

Json to_json(const Message& message);
Json to_json(const std::vector<Message>& messages);
// Appends the compact JSON text of `value` as dump() writes it (invalid
// UTF-8 replaced), without a text of its own on the way.
void append_json(std::string& out, const Json& value);
// The same for many values into one text, through one writer: a writer
// costs more to make than a small value costs to write.
class JsonAppender {
 public:
  explicit JsonAppender(std::string& out)
      : writer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}
  void append(const Json& value) { writer_.dump(value, false, false, 0); }

 private:
  nlohmann::detail::serializer<Json> writer_;
};
// Appends the JSON array of `messages`, byte for byte what
// to_json(messages) dumps, one message's tree at a time.
void append_messages_json(std::string& out, std::span<const Message> messages);
// Reads one message; an error describes the first fault.
Result<Message> message_from_json(const Json& value);
// Reads a whole history (a JSON array of messages).
Result<std::vector<Message>> messages_from_json(const Json& value);
// Gives every tool call without an id a new unique one, and each result
// without an id the id of the first call before it still waiting for one.
void give_tool_calls_ids(std::vector<Message>& messages);

}  // namespace mg::agent
