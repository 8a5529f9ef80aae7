#include "ai/chat_items.hpp"

#include <array>

#include "ipc/record.hpp"

namespace mg::ai {
namespace {

constexpr std::array<std::string_view, 5> kStatuses{"pending", "running", "done", "denied", "error"};
constexpr std::array<std::string_view, 2> kSources{"copilot", "mcp"};

namespace decode = ipc::decode;
namespace record = ipc::record;

constexpr std::array<std::string_view, 3> kKinds{"user", "assistant", "tool"};

decode::Decoded<ToolStatus> status_value(const Json& v) { return decode::enumerated<ToolStatus>(v, kStatuses); }
decode::Decoded<ToolSource> source_value(const Json& v) { return decode::enumerated<ToolSource>(v, kSources); }

// The members of each kind of item besides "kind"; others are dropped.
const record::RecordSpec<UserItem>& user_spec() {
  static const record::RecordSpec<UserItem> spec{
      .name = "UserItem", .fields = {record::required("text", &UserItem::text, decode::text)}, .objects_only = true};
  return spec;
}
const record::RecordSpec<AssistantItem>& assistant_spec() {
  static const record::RecordSpec<AssistantItem> spec{
      .name = "AssistantItem",
      .fields = {record::required("text", &AssistantItem::text, decode::text)},
      .objects_only = true};
  return spec;
}
const record::RecordSpec<ToolItem>& tool_spec() {
  static const record::RecordSpec<ToolItem> spec{.name = "ToolItem",
                                                 .fields =
                                                     {
                                                         record::required("id", &ToolItem::id, decode::text),
                                                         record::required("tool", &ToolItem::tool, decode::text),
                                                         record::required("summary", &ToolItem::summary, decode::text),
                                                         record::required("status", &ToolItem::status, status_value),
                                                         record::optional("output", &ToolItem::output, decode::text),
                                                         record::required("source", &ToolItem::source, source_value),
                                                     },
                                                 .objects_only = true};
  return spec;
}

template <class Item>
Result<ChatItem> item_of(const record::RecordSpec<Item>& spec, const Json& v) {
  auto item = record::decode_record(spec, v);
  if (!item) return fail(json_error(std::move(item).error()));
  return ChatItem(std::move(*item));
}

}  // namespace

std::string_view tool_status_text(ToolStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

const ipc::ReplySpec<ToolItem>& reply_spec(std::type_identity<ToolItem>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<ToolItem> spec{
      "ToolItem",
      {field("id", &ToolItem::id), field("tool", &ToolItem::tool), field("summary", &ToolItem::summary),
       enumerated("status", &ToolItem::status, kStatuses), field("output", &ToolItem::output),
       enumerated("source", &ToolItem::source, kSources)}};
  return spec;
}

ToolItem json_sample(std::type_identity<ToolItem>) {
  return {"call-1",         "insert_documents",      "Insert 2 documents into shop.orders",
          ToolStatus::done, "Inserted 2 documents.", ToolSource::mcp};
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

ipc::shape::Type chat_item_type() {
  using namespace ipc::shape;
  const auto form = [](const std::string& name, const std::vector<Member>& members) {
    return described(name, [name, members] { return RecordShape{name, members}; });
  };
  std::vector<Member> tool{member("kind", texts({"tool"}))};
  for (Member& m : reply_spec(std::type_identity<ToolItem>{}).shape().members) tool.push_back(std::move(m));
  return either({form("UserItem", {member("kind", texts({"user"})), member("text", string())}),
                 form("AssistantItem", {member("kind", texts({"assistant"})), member("text", string())}),
                 form("ToolChatItem", tool)});
}

Json items_to_json(const std::vector<ChatItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Duplicate keys are refused by the strict reader of the file before an
// item is read.
Result<ChatItem> chat_item_from_json(const Json& v) {
  if (!v.is_object()) return fail(json_error(decode::invalid_type(v, "a chat item object")));
  auto kind = decode::field<std::size_t>(v, "kind", [](const Json& k) { return decode::enumeration(k, kKinds); });
  if (!kind) return fail(json_error(std::move(kind).error()));
  switch (*kind) {
    case 0:
      return item_of(user_spec(), v);
    case 1:
      return item_of(assistant_spec(), v);
    default:
      return item_of(tool_spec(), v);
  }
}

Result<std::vector<ChatItem>> chat_items_from_json(const Json& v) {
  if (!v.is_array()) return fail(json_error("`items` is not an array"));
  std::vector<ChatItem> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = chat_item_from_json(v[i]);
    if (!item) return fail(json_error("item " + std::to_string(i) + ": " + item.error().detail().value_or("")));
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

}  // namespace mg::ai
