#pragma once
// ChatEvent: one message of a copilot turn's "onEvent" channel, a union of
// records told apart by "type" (written first): the new chat's id and title
// (first, for a new chat only), a piece of the answer's text, a tool call's
// state, an approval request, the turn's end and its error. Each record's
// member table gives its JSON form and its shape; the surface names the
// union "ChatEvent", from which the interface's type is generated.

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/json.hpp"

#include "ai/approval_call.hpp"
#include "ai/chat_items.hpp"
#include "core/error.hpp"
#include "ipc/channel.hpp"
#include "ipc/reply_spec.hpp"
#include "ipc/shape.hpp"

namespace mg::ai {

struct ChatEventChat {
  std::string id;
  std::string title;
};
struct ChatEventText {
  std::string text;
};
struct ChatEventTool {
  ToolItem item;
};
struct ChatEventApproval {
  std::string request_id;
  std::string tool_id;
  // The whole call the user is asked about, written last when there is one.
  std::optional<ApprovalCall> call;
};
struct ChatEventDone {};
struct ChatEventError {
  AppError error;
};

struct ChatEvent {
  std::variant<ChatEventChat, ChatEventText, ChatEventTool, ChatEventApproval, ChatEventDone, ChatEventError> message;
};
// "ChatEvent": one of the records above.
ipc::shape::Type json_type(std::type_identity<ChatEvent>);
void to_json(mg::Json& out, const ChatEvent& event);

// The channel of a turn.
using ChatChannel = ipc::ChannelOf<ChatEvent>;

const ipc::ReplySpec<ChatEventChat>& reply_spec(std::type_identity<ChatEventChat>);
const ipc::ReplySpec<ChatEventText>& reply_spec(std::type_identity<ChatEventText>);
const ipc::ReplySpec<ChatEventTool>& reply_spec(std::type_identity<ChatEventTool>);
const ipc::ReplySpec<ChatEventApproval>& reply_spec(std::type_identity<ChatEventApproval>);
const ipc::ReplySpec<ChatEventDone>& reply_spec(std::type_identity<ChatEventDone>);
const ipc::ReplySpec<ChatEventError>& reply_spec(std::type_identity<ChatEventError>);
ChatEventChat json_sample(std::type_identity<ChatEventChat>);
ChatEventText json_sample(std::type_identity<ChatEventText>);
ChatEventTool json_sample(std::type_identity<ChatEventTool>);
ChatEventApproval json_sample(std::type_identity<ChatEventApproval>);
ChatEventDone json_sample(std::type_identity<ChatEventDone>);
ChatEventError json_sample(std::type_identity<ChatEventError>);
using ipc::replies::to_json;

}  // namespace mg::ai
