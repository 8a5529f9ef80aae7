/*
 * Writes transcript items as JSON, reads them back and describes their type. Writing takes the
 * variant's index to find the text of "kind", then lets the held item's table write the members.
 * Reading goes the other way: the text becomes an index, which selects the alternative and so the
 * table to decode with. Both ways rest on the kind texts standing in the order of ChatItem's
 * alternatives.
 */
#include "ai/chat_items.hpp"

#include <array>

#include "ipc/record.hpp"

namespace mg::ai {
namespace {

// Indexed by the value of ToolStatus, so the order must follow the enum: ToolStatus::done is 2 and
// gives "done". A status added to the enum needs its text here, or tool_status_text would index
// past the end.
constexpr std::array<std::string_view, 5> kStatuses{"pending", "running", "done", "denied", "error"};
constexpr std::array<std::string_view, 2> kSources{"copilot", "mcp"};

namespace decode = ipc::decode;
namespace record = ipc::record;

// Each kind of item in ChatItem's order: the text of its "kind", and the
// name of its record (the surface's).
constexpr std::size_t kKindCount = std::variant_size_v<ChatItem>;
// An alternative added to ChatItem without a text here still compiles, with an empty string as its
// kind.
constexpr std::array<std::string_view, kKindCount> kKinds{"user", "assistant", "tool"};
// The third is not "ToolItem" because that name belongs to the table's own record, which has no
// "kind".
constexpr std::array<std::string_view, kKindCount> kKindRecords{"UserItem", "AssistantItem", "ToolChatItem"};

// The item of kind `kind` from `v`, read by its kind's table.
template <std::size_t... Kind>
Result<ChatItem> item_of(std::size_t kind, const Json& v, std::index_sequence<Kind...> /*kinds*/) {
  // This error stands unless a kind matches. The fold below compares the kinds in order and stops
  // at the first match, even when decoding it fails: for kind 2 the first two give false, then a
  // ToolItem is read.
  Result<ChatItem> out = fail(json_error("unknown kind"));
  const auto read = [&]<class Item>(std::type_identity<Item> of) {
    auto item = record::decode_record(stored_spec(of).reader(), v);
    out = item ? Result<ChatItem>(ChatItem(std::move(*item))) : fail(json_error(std::move(item).error()));
  };
  ((kind == Kind ? (read(std::type_identity<std::variant_alternative_t<Kind, ChatItem>>{}), true) : false) || ...);
  return out;
}

// The type of each kind: "kind", then the item's own members.
template <std::size_t... Kind>
std::vector<ipc::shape::Type> kind_types(std::index_sequence<Kind...> /*kinds*/) {
  using namespace ipc::shape;
  const auto type = [&]<class Item>(std::type_identity<Item> of, std::string_view name, std::string_view text) {
    std::vector<Member> members{member("kind", texts({std::string(text)}))};
    for (Member& m : stored_spec(of).writer().shape().members) members.push_back(std::move(m));
    // The name and the members are captured by value, so the callable does not depend on this
    // call's locals.
    return described(std::string(name), [name = std::string(name), members] { return RecordShape{name, members}; });
  };
  return {type(std::type_identity<std::variant_alternative_t<Kind, ChatItem>>{}, kKindRecords[Kind], kKinds[Kind])...};
}

}  // namespace

std::string_view tool_status_text(ToolStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

// The members of each kind of item besides "kind"; a reader drops others.
const ipc::StoredSpec<UserItem>& stored_spec(std::type_identity<UserItem>) {
  static const ipc::StoredSpec<UserItem> spec{"UserItem", {ipc::stored::member("text", &UserItem::text)}};
  return spec;
}

const ipc::StoredSpec<AssistantItem>& stored_spec(std::type_identity<AssistantItem>) {
  static const ipc::StoredSpec<AssistantItem> spec{"AssistantItem",
                                                   {ipc::stored::member("text", &AssistantItem::text)}};
  return spec;
}

const ipc::StoredSpec<ToolItem>& stored_spec(std::type_identity<ToolItem>) {
  using namespace ipc::stored;
  using T = ToolItem;
  // Saved chat files hold these keys too, so a key renamed here no longer matches the items
  // already saved.
  static const ipc::StoredSpec<T> spec{
      "ToolItem",
      {member("id", &T::id), member("tool", &T::tool), member("summary", &T::summary),
       enumerated("status", &T::status, kStatuses), member("output", &T::output, ipc::Presence::optional),
       enumerated("source", &T::source, kSources)}};
  return spec;
}

ToolItem json_sample(std::type_identity<ToolItem>) {
  return {"call-1",         "insert_documents",      "Insert 2 documents into shop.orders",
          ToolStatus::done, "Inserted 2 documents.", ToolSource::mcp};
}

Json to_json(const ChatItem& item) {
  Json j = Json::object();
  j["kind"] = kKinds[item.index()];
  std::visit(
      [&j]<class Item>(const Item& held) {
        // The table fills a value of its own, whose members then move in behind "kind":
        // UserItem{"Hi"} becomes {"kind": "user", "text": "Hi"}. A table must not have a member
        // named "kind", as it would overwrite the one set above.
        Json members;
        stored_spec(std::type_identity<Item>{}).writer().write(members, held);
        for (auto& [k, v] : members.items()) j[k] = std::move(v);
      },
      item);
  return j;
}

ipc::shape::Type chat_item_type() { return ipc::shape::either(kind_types(std::make_index_sequence<kKindCount>{})); }

Json items_to_json(const std::vector<ChatItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Duplicate keys are refused by the strict reader of the file before an
// item is read.
Result<ChatItem> chat_item_from_json(const Json& v) {
  if (!v.is_object()) return fail(json_error(decode::invalid_type(v, "a chat item object")));
  // Decodes the text to its position in kKinds, which is also the variant's index: "tool" gives 2.
  auto kind = decode::field<std::size_t>(v, "kind", [](const Json& k) { return decode::enumeration(k, kKinds); });
  if (!kind) return fail(json_error(std::move(kind).error()));
  return item_of(*kind, v, std::make_index_sequence<kKindCount>{});
}

Result<std::vector<ChatItem>> chat_items_from_json(const Json& v) {
  if (!v.is_array()) return fail(json_error("`items` is not an array"));
  std::vector<ChatItem> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = chat_item_from_json(v[i]);
    // One bad item refuses the whole list. The position counts from 0, so "item 2: " introduces
    // the fault of the third item.
    if (!item) return fail(json_error("item " + std::to_string(i) + ": " + item.error().detail().value_or("")));
    out.push_back(std::move(*item));
  }
  return out;
}

void replace_or_append(std::vector<ChatItem>& items, const ToolItem& item) {
  for (auto& existing : items) {
    // User and assistant items give a null pointer here and are passed over. A call that goes from
    // pending to done thus keeps its place in the transcript.
    if (auto* t = std::get_if<ToolItem>(&existing); t != nullptr && t->id == item.id) {
      *t = item;
      return;
    }
  }
  items.emplace_back(item);
}

}  // namespace mg::ai
