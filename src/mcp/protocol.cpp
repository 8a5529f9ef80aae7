/*
 * Answers JSON-RPC messages on two paths that share the same helpers for reading parameters.
 * mcp_handle_message returns a reply as a JSON tree and blocks while a tool runs;
 * start_tool_call_reply takes only tool calls and hands finished text to a callback.
 * is_tool_call_request tells a caller which messages suit the second path. Both paths look the
 * tool up in the catalogue before starting it, so an unknown name becomes a JSON-RPC error and not
 * a tool result. Nothing is remembered between messages; what varies comes from the application's
 * state.
 */
#include "mcp/protocol.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "ai/ai_state.hpp"
#include "ai/user_view.hpp"
#include "bson/scalar_text.hpp"
#include "core/json_read.hpp"
#include "ipc/json_text.hpp"
#include "mcp/tool_call.hpp"

#ifndef MOSSGATE_VERSION
// Reported as the server's version in "initialize" when the build defines none.
#define MOSSGATE_VERSION "0.0.0"
#endif

namespace mg::mcp {
namespace {

using Json = mg::Json;

Json envelope(const Json& id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

// The member `key` of `value` when `value` is an object that has it.
const Json* member(const Json& value, const char* key) {
  // The pointer returned leads into `value` and is good only while that lives unchanged. A member
  // that is present but null still gives a pointer, unlike a missing one.
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Json initialize_result(const ipc::AppHandle& app, const Json& params) {
  const Json* asked = member(params, "protocolVersion");
  Json out = Json::object();
  out["protocolVersion"] =
      asked != nullptr && asked->is_string() ? asked->get<std::string>() : std::string(kDefaultProtocolVersion);
  out["capabilities"] = Json{{"tools", Json{{"listChanged", false}}}};
  out["serverInfo"] = Json{{"name", "mossgate"}, {"version", MOSSGATE_VERSION}};
  std::string instructions(kInstructions);
  if (auto ai_state = app.state<ai::AiState>()) {
    // kInstructions ends with a space, so the sentence about the user's view can follow directly.
    // Without AI state or a sentence the fixed text goes out alone.
    if (auto sentence = ai::view_context_text(ai::user_view_snapshot(*ai_state))) instructions += *sentence;
  }
  out["instructions"] = std::move(instructions);
  return out;
}

// Builds as a tree the same reply that call_result_text writes as text; a change to the keys or
// their order belongs in both.
Json call_result(const Json& id, ai::ToolCallResult outcome) {
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = std::move(outcome.text);
  Json result = Json::object();
  result["content"] = Json::array({std::move(content)});
  result["isError"] = outcome.failed;
  return envelope(id, std::move(result));
}

// `id` as JSON text: a number or a plain string written here, anything
// else by the program's writer.
void append_id(std::string& out, const Json& id) {
  if (id.is_number_integer()) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
    // each. to_chars writes no terminator, so the end pointer sets the length.
    char digits[24];
    // Unsigned ids are read as such because those above 9223372036854775807 do not fit the signed
    // type.
    auto end = id.is_number_unsigned() ? std::to_chars(digits, digits + sizeof digits, id.get<std::uint64_t>()).ptr
                                       : std::to_chars(digits, digits + sizeof digits, id.get<std::int64_t>()).ptr;
    out.append(digits, end);
    return;
  }
  if (id.is_string()) {
    bson::detail::append_json_string(out, id.get_ref<const std::string&>());
    return;
  }
  ipc::write_json_text(out, id);
}

std::string tool_name(const Json& params) { return text_member(params, "name").value_or(""); }

Json tool_arguments(const Json& params) {
  // Only absent arguments become an empty object; an explicit null is passed on to the tool call
  // as null.
  const Json* given = member(params, "arguments");
  return given != nullptr ? *given : Json::object();
}

const Json& params_of(const Json& message) {
  // Static because a reference to it is returned. Being null and not an object, it makes every
  // member lookup come back empty.
  static const Json none = nullptr;
  const Json* params = member(message, "params");
  return params != nullptr ? *params : none;
}

}  // namespace

std::string call_result_text(const Json& id, const ai::ToolCallResult& outcome) {
  std::string out;
  // The fixed text is 86 characters with "false" and the quotes around the text add two, which
  // leaves eight for the id. A longer id or escaped characters only make the string grow.
  out.reserve(outcome.text.size() + 96);
  out += R"({"jsonrpc":"2.0","id":)";
  append_id(out, id);
  out += R"(,"result":{"content":[{"type":"text","text":)";
  bson::detail::append_json_string(out, outcome.text);
  out += outcome.failed ? R"(}],"isError":true}})" : R"(}],"isError":false}})";
  return out;
}

Json jsonrpc_error(const Json& id, std::int64_t code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = std::move(error);
  return out;
}

Json mcp_tools_list(const std::vector<ai::ToolDefinition>& catalogue) {
  Json tools = Json::array();
  for (const auto& tool : catalogue) {
    Json entry = Json::object();
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    entry["inputSchema"] = tool.input_schema;
    tools.push_back(std::move(entry));
  }
  return tools;
}

std::optional<Json> mcp_handle_message(const ipc::AppHandle& app, const Json& message, const CancelToken& cancel) {
  const Json* id = member(message, "id");
  // Only a missing id marks a notification: "id": null is still answered, with a null id.
  if (id == nullptr) return std::nullopt;
  std::string method = text_member(message, "method").value_or("");
  const Json* given_params = member(message, "params");
  const Json params = given_params != nullptr ? *given_params : Json(nullptr);
  if (method == "ping") return envelope(*id, Json::object());
  if (method == "initialize") return envelope(*id, initialize_result(app, params));
  if (method == "tools/list") {
    return envelope(*id, Json{{"tools", mcp_tools_list(ai::tool_catalogue(app)->definitions())}});
  }
  if (method == "tools/call") {
    std::string name = tool_name(params);
    if (!ai::tool_catalogue(app)->has_tool(name)) return jsonrpc_error(*id, -32602, "unknown tool: " + name);
    return call_result(*id, mcp_call_tool(app, name, tool_arguments(params), cancel));
  }
  // A message whose method could not be read as text ends here too, with nothing after the colon.
  return jsonrpc_error(*id, -32601, "method not found: " + method);
}

}  // namespace mg::mcp

namespace mg::mcp {

// True exactly when mcp_handle_message would reach its "tools/call" branch, whether or not the
// tool exists.
bool is_tool_call_request(const Json& message) {
  if (member(message, "id") == nullptr) return false;
  const auto method = text_member(message, "method");
  return method && *method == "tools/call";
}

// `message` must carry an "id", as is_tool_call_request ensures: it is dereferenced below without
// a check. For an unknown tool `done` runs before this function returns.
void start_tool_call_reply(const ipc::AppHandle& app, const Json& message, const CancelToken& cancel,
                           const ai::ToolCallResume& resume, std::move_only_function<void(std::string)> done) {
  const Json& params = params_of(message);
  std::string name = tool_name(params);
  if (!ai::tool_catalogue(app)->has_tool(name)) {
    done(ipc::json_text(jsonrpc_error(*member(message, "id"), -32602, "unknown tool: " + name)));
    return;
  }
  // The callback owns a copy of the id, since `message` may be gone when the outcome arrives. It
  // is mutable because calling the moved-in `done` needs non-const access.
  start_mcp_call_tool(app, name, tool_arguments(params), cancel, ai::kApprovalWait, resume,
                      [id = *member(message, "id"), done = std::move(done)](const ai::ToolCallResult& outcome) mutable {
                        done(call_result_text(id, outcome));
                      });
}

}  // namespace mg::mcp
