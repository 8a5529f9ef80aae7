/*
 * Converts messages to and from their stored JSON form and fills in missing tool-call ids.
 * to_json() and message_from_json() mirror each other: the member names and type words one writes
 * are those the other reads, so a change to one needs the same change in the other. Reading stops
 * at the first fault and returns it in place of a partial message or history. The functions share
 * no state; what they need comes in as arguments.
 */
#include "ai/agent/message.hpp"

#include <deque>

#include "core/json_read.hpp"
#include "core/uuid.hpp"

namespace mg::agent {
namespace {

// The words must match those message_from_json() compares against, or a written history could not
// be read back.
const char* role_text(Role r) {
  switch (r) {
    case Role::user:
      return "user";
    case Role::assistant:
      return "assistant";
    case Role::tool:
      return "tool";
  }
  return "user";
}

// Members that do not belong to the part's type are ignored, and the matching fields of Part keep
// their defaults. TRY hands the first failure to the caller.
Result<Part> part_from_json(const Json& v) {
  if (!v.is_object()) return fail(json_error("message part is not an object"));
  std::string type = TRY(text_member(v, "type"));
  Part p;
  if (type == "text") {
    p.kind = Part::Kind::text;
    p.text = TRY(text_member(v, "text"));
  } else if (type == "tool_call") {
    p.kind = Part::Kind::tool_call;
    p.id = TRY(text_member(v, "id"));
    p.name = TRY(text_member(v, "name"));
    auto it = v.find("arguments");
    // Only a missing member becomes {}; a null or other value is kept as it stands.
    p.arguments = it == v.end() ? Json::object() : *it;
  } else if (type == "tool_result") {
    p.kind = Part::Kind::tool_result;
    p.id = TRY(text_member(v, "id"));
    p.name = TRY(text_member(v, "name"));
    p.text = TRY(text_member(v, "content"));
    auto it = v.find("isError");
    // A missing or non-boolean isError reads as false, so the part is still accepted.
    p.is_error = it != v.end() && it->is_boolean() && it->get<bool>();
  } else if (type == "reasoning") {
    p.kind = Part::Kind::reasoning;
    p.text = TRY(text_member(v, "text"));
    auto sig = v.find("signature");
    // The null that to_json() writes for a missing signature is no string, so the field stays
    // unset and the round trip holds.
    if (sig != v.end() && sig->is_string()) p.signature = sig->get<std::string>();
    auto prov = v.find("provider");
    if (prov != v.end() && prov->is_string()) p.provider = prov->get<std::string>();
  } else {
    // An unknown type fails the message, and with it the history, so a part is never dropped
    // silently on reading.
    return fail(json_error("unknown message part `" + type + "`"));
  }
  return p;
}

}  // namespace

// Relies on Part's default kind, which is text; the other two makers set theirs.
Part Part::make_text(std::string text) {
  Part p;
  p.text = std::move(text);
  return p;
}
Part Part::make_tool_call(std::string id, std::string name, Json arguments) {
  Part p;
  p.kind = Kind::tool_call;
  p.id = std::move(id);
  p.name = std::move(name);
  p.arguments = std::move(arguments);
  return p;
}
Part Part::make_tool_result(std::string id, std::string name, std::string content, bool is_error) {
  Part p;
  p.kind = Kind::tool_result;
  p.id = std::move(id);
  p.name = std::move(name);
  p.text = std::move(content);
  p.is_error = is_error;
  return p;
}

Message Message::user(std::string text) { return Message{Role::user, {Part::make_text(std::move(text))}}; }
Message Message::assistant(std::string text) { return Message{Role::assistant, {Part::make_text(std::move(text))}}; }

// Joined without a separator: parts "a" and "b" give "ab". A message of tool calls or results
// alone gives an empty text, which the adapters test for.
std::string Message::text() const {
  std::string out;
  for (const auto& p : content) {
    if (p.kind == Part::Kind::text) out += p.text;
  }
  return out;
}

// The pointers lead into `content`, so they hold only while the message lives and its parts are
// not added to, removed or moved.
std::vector<const Part*> Message::tool_calls() const {
  std::vector<const Part*> out;
  for (const auto& p : content) {
    if (p.kind == Part::Kind::tool_call) out.push_back(&p);
  }
  return out;
}

Json to_json(const Message& m) {
  Json parts = Json::array();
  for (const auto& p : m.content) {
    Json j = Json::object();
    switch (p.kind) {
      case Part::Kind::text:
        j["type"] = "text";
        j["text"] = p.text;
        break;
      case Part::Kind::tool_call:
        j["type"] = "tool_call";
        j["id"] = p.id;
        j["name"] = p.name;
        // Null is what a Part holds until arguments are set; written as {}, it reads back as an
        // object.
        j["arguments"] = p.arguments.is_null() ? Json::object() : p.arguments;
        break;
      case Part::Kind::tool_result:
        j["type"] = "tool_result";
        j["id"] = p.id;
        j["name"] = p.name;
        j["content"] = p.text;
        j["isError"] = p.is_error;
        break;
      case Part::Kind::reasoning:
        j["type"] = "reasoning";
        j["text"] = p.text;
        j["signature"] = p.signature ? Json(*p.signature) : Json(nullptr);
        j["provider"] = p.provider;
        break;
    }
    parts.push_back(std::move(j));
  }
  Json out = Json::object();
  out["role"] = role_text(m.role);
  out["content"] = std::move(parts);
  return out;
}

Json to_json(const std::vector<Message>& messages) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(to_json(m));
  return out;
}

void append_json(std::string& out, const Json& value) { JsonAppender(out).append(value); }

void append_messages_json(std::string& out, std::span<const Message> messages) {
  JsonAppender writer(out);
  out += '[';
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The comma goes before each message but the first: three messages get two commas, and an
    // empty span gives [].
    if (i > 0) out += ',';
    writer.append(to_json(messages[i]));
  }
  out += ']';
}

Result<Message> message_from_json(const Json& v) {
  if (!v.is_object()) return fail(json_error("message is not an object"));
  auto role = v.find("role");
  auto content = v.find("content");
  if (role == v.end() || !role->is_string()) return fail(json_error("message lacks `role`"));
  if (content == v.end() || !content->is_array()) return fail(json_error("message lacks `content`"));
  Message m;
  // The reference needs the string check above: get_ref throws on another type.
  const auto& r = role->get_ref<const std::string&>();
  if (r == "user") {
    m.role = Role::user;
  } else if (r == "assistant") {
    m.role = Role::assistant;
  } else if (r == "tool") {
    m.role = Role::tool;
  } else {
    return fail(json_error("unknown role `" + r + "`"));
  }
  for (const auto& part : *content) m.content.push_back(TRY(part_from_json(part)));
  return m;
}

Result<std::vector<Message>> messages_from_json(const Json& v) {
  if (!v.is_array()) return fail(json_error("history is not an array"));
  std::vector<Message> out;
  out.reserve(v.size());
  for (const auto& m : v) out.push_back(TRY(message_from_json(m)));
  return out;
}

// Works through the history in order with a first-in, first-out queue. Two calls without ids get X
// and Y; the next two results without ids then take X and Y. Calls and results that already have
// an id are left alone and do not touch the queue.
void give_tool_calls_ids(std::vector<Message>& messages) {
  std::deque<std::string> waiting;
  for (auto& m : messages) {
    for (auto& p : m.content) {
      if (p.kind == Part::Kind::tool_call && p.id.empty()) {
        p.id = "call_" + uuid_v4();
        waiting.push_back(p.id);
      } else if (p.kind == Part::Kind::tool_result && p.id.empty()) {
        if (waiting.empty()) {
          // No call is waiting, so the result gets an id of its own and still does not stay empty.
          p.id = "call_" + uuid_v4();
        } else {
          p.id = std::move(waiting.front());
          waiting.pop_front();
        }
      }
    }
  }
}

}  // namespace mg::agent
