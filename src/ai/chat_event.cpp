/*
 * Gives the messages of a turn's channel their JSON form, their type and their samples. A
 * ChatEvent is written by visiting its variant, where overload resolution picks the writer for the
 * record held, and that writer works from the record's member table. The tables are function-local
 * statics, built on first use and handed out by reference from then on.
 */
#include "ai/chat_event.hpp"

#include "ai/tool_calls.hpp"
#include "ipc/error_shape.hpp"

namespace mg::ai {

const ipc::ReplySpec<ChatEventChat>& reply_spec(std::type_identity<ChatEventChat>) {
  using namespace ipc::replies;
  // The tag's text comes from the table, not from a field of the struct: id "a" with title "b" is
  // written as {"type": "chat", "id": "a", "title": "b"}.
  static const ipc::ReplySpec<ChatEventChat> spec{
      "ChatEventChat",
      {tag<ChatEventChat>("type", "chat"), field("id", &ChatEventChat::id), field("title", &ChatEventChat::title)}};
  return spec;
}
const ipc::ReplySpec<ChatEventText>& reply_spec(std::type_identity<ChatEventText>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<ChatEventText> spec{
      "ChatEventText", {tag<ChatEventText>("type", "text"), field("text", &ChatEventText::text)}};
  return spec;
}
const ipc::ReplySpec<ChatEventTool>& reply_spec(std::type_identity<ChatEventTool>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<ChatEventTool> spec{
      "ChatEventTool", {tag<ChatEventTool>("type", "tool"), field("item", &ChatEventTool::item)}};
  return spec;
}
const ipc::ReplySpec<ChatEventApproval>& reply_spec(std::type_identity<ChatEventApproval>) {
  using namespace ipc::replies;
  // A missing call leaves its key out instead of writing null, so a reader has to test for the
  // key.
  static const ipc::ReplySpec<ChatEventApproval> spec{
      "ChatEventApproval",
      {tag<ChatEventApproval>("type", "approval"), field("requestId", &ChatEventApproval::request_id),
       field("toolId", &ChatEventApproval::tool_id), omissible("call", &ChatEventApproval::call)}};
  return spec;
}
const ipc::ReplySpec<ChatEventDone>& reply_spec(std::type_identity<ChatEventDone>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<ChatEventDone> spec{"ChatEventDone", {tag<ChatEventDone>("type", "done")}};
  return spec;
}
const ipc::ReplySpec<ChatEventError>& reply_spec(std::type_identity<ChatEventError>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<ChatEventError> spec{
      "ChatEventError", {tag<ChatEventError>("type", "error"), field("error", &ChatEventError::error)}};
  return spec;
}

ChatEventChat json_sample(std::type_identity<ChatEventChat>) {
  return {"0b7e1c9a-5d3f-4e2a-8c61-000000000001", "Slow orders"};
}
ChatEventText json_sample(std::type_identity<ChatEventText>) { return {"It scans"}; }
ChatEventTool json_sample(std::type_identity<ChatEventTool>) { return {json_sample(std::type_identity<ToolItem>{})}; }
ChatEventApproval json_sample(std::type_identity<ChatEventApproval>) {
  // The tool id is taken from the ToolItem sample ("call-1"), so the tool and approval samples
  // speak of the same call.
  return {"0b7e1c9a-5d3f-4e2a-8c61-000000000002", json_sample(std::type_identity<ToolItem>{}).id,
          json_sample(std::type_identity<ApprovalCall>{})};
}
ChatEventDone json_sample(std::type_identity<ChatEventDone>) { return {}; }
ChatEventError json_sample(std::type_identity<ChatEventError>) { return {AppError("ai.truncated")}; }

ipc::shape::Type json_type(std::type_identity<ChatEvent>) {
  using ipc::shape::of;
  // This list is kept by hand: a record added to the variant must be added here too, or it would
  // be sent without being part of the described type.
  return ipc::shape::named_union("ChatEvent", {of<ChatEventChat>(), of<ChatEventText>(), of<ChatEventTool>(),
                                               of<ChatEventApproval>(), of<ChatEventDone>(), of<ChatEventError>()});
}

void to_json(mg::Json& out, const ChatEvent& event) {
  std::visit([&out](const auto& message) { to_json(out, message); }, event.message);
}

}  // namespace mg::ai
