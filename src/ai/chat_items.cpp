#include "ai/chat_items.hpp"

#include <array>

namespace mg::ai {
namespace {

constexpr std::array<std::string_view, 5> kStatuses{"pending", "running", "done", "denied", "error"};
constexpr std::array<std::string_view, 2> kSources{"copilot", "mcp"};

AppError item_fault(const std::string& text) { return json_error(text); }

Result<std::string> one_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(item_fault(std::string("missing field `") + key + "`"));
  if (!it->is_string()) return fail(item_fault(std::string("invalid type for `") + key + "`, expected a string"));
  return it->get<std::string>();
}

template <std::size_t N>
Result<std::size_t> one_variant(const Json& object, const char* key, const std::array<std::string_view, N>& names) {
  std::string text = TRY(one_text(object, key));
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  return fail(item_fault("unknown variant `" + text + "` for `" + key + "`"));
}

}  // namespace

std::string_view tool_status_text(ToolStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

Json to_json(const ToolItem& item) {
  Json j = Json::object();
  j["id"] = item.id;
  j["tool"] = item.tool;
  j["summary"] = item.summary;
  j["status"] = tool_status_text(item.status);
  j["output"] = item.output ? Json(*item.output) : Json(nullptr);
  j["source"] = kSources[static_cast<std::size_t>(item.source)];
  return j;
}

Json to_json(const ChatItem& item) {
  Json j = Json::object();
  if (const auto* u = std::get_if<UserItem>(&item)) {
    j["kind"] = "user";
    j["text"] = u->text;
  } else if (const auto* a = std::get_if<AssistantItem>(&item)) {
    j["kind"] = "assistant";
    j["text"] = a->text;
  } else {
    j["kind"] = "tool";
    Json tool = to_json(std::get<ToolItem>(item));
    for (auto& [k, v] : tool.items()) j[k] = std::move(v);
  }
  return j;
}

Json items_to_json(const std::vector<ChatItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Duplicate keys are refused by the strict reader of the file before an
// item is read, so each key is looked up once here.
Result<ChatItem> chat_item_from_json(const Json& v) {
  if (!v.is_object()) return fail(item_fault("invalid type: expected a chat item object"));
  auto kind = v.find("kind");
  if (kind == v.end()) return fail(item_fault("missing field `kind`"));
  if (!kind->is_string()) return fail(item_fault("invalid type for `kind`"));
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "user") return ChatItem(UserItem{TRY(one_text(v, "text"))});
  if (k == "assistant") return ChatItem(AssistantItem{TRY(one_text(v, "text"))});
  if (k != "tool") return fail(item_fault("unknown variant `" + k + "`, expected one of `user`, `assistant`, `tool`"));
  ToolItem t;
  t.id = TRY(one_text(v, "id"));
  t.tool = TRY(one_text(v, "tool"));
  t.summary = TRY(one_text(v, "summary"));
  t.status = static_cast<ToolStatus>(TRY(one_variant(v, "status", kStatuses)));
  auto out = v.find("output");
  if (out != v.end() && !out->is_null()) {
    if (!out->is_string()) return fail(item_fault("invalid type for `output`"));
    t.output = out->get<std::string>();
  }
  t.source = static_cast<ToolSource>(TRY(one_variant(v, "source", kSources)));
  return ChatItem(std::move(t));
}

Result<std::vector<ChatItem>> chat_items_from_json(const Json& v) {
  if (!v.is_array()) return fail(item_fault("`items` is not an array"));
  std::vector<ChatItem> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = chat_item_from_json(v[i]);
    if (!item) return fail(item_fault("item " + std::to_string(i) + ": " + item.error().detail().value_or("")));
    out.push_back(std::move(*item));
  }
  return out;
}

void replace_or_append(std::vector<ChatItem>& items, const ToolItem& item) {
  for (auto& existing : items) {
    if (auto* t = std::get_if<ToolItem>(&existing); t != nullptr && t->id == item.id) {
      *t = item;
      return;
    }
  }
  items.emplace_back(item);
}

namespace chat_event {
Json chat(const std::string& id, const std::string& title) {
  return Json{{"type", "chat"}, {"id", id}, {"title", title}};
}
Json text(const std::string& text) { return Json{{"type", "text"}, {"text", text}}; }
Json tool(const ToolItem& item) { return Json{{"type", "tool"}, {"item", to_json(item)}}; }
Json approval(const std::string& request_id, const std::string& tool_id) {
  return Json{{"type", "approval"}, {"requestId", request_id}, {"toolId", tool_id}};
}
Json done() { return Json{{"type", "done"}}; }
Json error(const AppError& error) { return Json{{"type", "error"}, {"error", error.to_json()}}; }
}  // namespace chat_event

}  // namespace mg::ai
