#pragma once
// The records of a copilot conversation: ChatItem (one entry of the visible
// transcript), ToolItem (one tool call with its state) and Conversation
// (`ai_chat`'s reply); a turn's channel messages are in chat_event.hpp.
// Keys are written in the order declared here, "kind" first.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "ipc/reply_spec.hpp"
#include "ipc/shape.hpp"
#include "ipc/stored_spec.hpp"

#include "core/error.hpp"

namespace mg::ai {

using Json = mg::Json;

enum class ToolStatus : std::uint8_t { pending, running, done, denied, error };
enum class ToolSource : std::uint8_t { copilot, mcp };

struct ToolItem {
  std::string id;
  std::string tool;
  std::string summary;
  ToolStatus status = ToolStatus::pending;
  std::optional<std::string> output;
  ToolSource source = ToolSource::copilot;
  friend bool operator==(const ToolItem&, const ToolItem&) = default;
};

struct UserItem {
  std::string text;
  friend bool operator==(const UserItem&, const UserItem&) = default;
};
struct AssistantItem {
  std::string text;
  friend bool operator==(const AssistantItem&, const AssistantItem&) = default;
};
using ChatItem = std::variant<UserItem, AssistantItem, ToolItem>;

std::string_view tool_status_text(ToolStatus status);

// Each kind of item's members besides "kind", written and read back by one
// table: a chat file's items and the replies and events that carry them.
const ipc::StoredSpec<UserItem>& stored_spec(std::type_identity<UserItem>);
const ipc::StoredSpec<AssistantItem>& stored_spec(std::type_identity<AssistantItem>);
const ipc::StoredSpec<ToolItem>& stored_spec(std::type_identity<ToolItem>);
inline const ipc::ReplySpec<ToolItem>& reply_spec(std::type_identity<ToolItem>) {
  return stored_spec(std::type_identity<ToolItem>{}).writer();
}
ToolItem json_sample(std::type_identity<ToolItem>);
using ipc::replies::to_json;
// {"kind", then the item's members}.
Json to_json(const ChatItem& item);
Json items_to_json(const std::vector<ChatItem>& items);
// The type of a chat item: one of three records told apart by "kind"; a
// tool item holds the ToolItem's members beside it.
ipc::shape::Type chat_item_type();
// Reads one item by the item rules; the error's detail names the first fault.
Result<ChatItem> chat_item_from_json(const Json& value);
Result<std::vector<ChatItem>> chat_items_from_json(const Json& value);

// Replaces the first tool item with the same id in place, or appends.
void replace_or_append(std::vector<ChatItem>& items, const ToolItem& item);

}  // namespace mg::ai
