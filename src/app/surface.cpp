#include "app/surface.hpp"

#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "ai/chat_items.hpp"
#include "ai/tool_calls.hpp"
#include "app/update_check.hpp"
#include "bson/extended_json.hpp"
#include "ipc/events.hpp"
#include "ipc/json_text.hpp"
#include "terminal/session.hpp"

namespace mg::app {

namespace {

// A document given as Extended JSON text, as the server would send it.
bson::Document sample_document(std::string_view text) {
  auto doc = bson::from_json(mg::Json::parse(text));
  return doc ? std::move(*doc) : bson::Document();
}

void add_document_samples(mg::Json& out) {
  // A command's reply as the server wrote it, in relaxed Extended JSON.
  out["ServerReply"] = bson::to_json(sample_document(R"({"n": 3, "ok": 1.0})").get(), bson::JsonMode::relaxed);
}

void add_ai_samples(mg::Json& out) {
  const auto item = ai::json_sample(std::type_identity<ai::ToolItem>{});
  const auto call = ai::json_sample(std::type_identity<ai::ApprovalCall>{});
  // The messages of a copilot turn's channel, one of each type.
  out["ChatEventChat"] = ai::chat_event::chat("0b7e1c9a-5d3f-4e2a-8c61-000000000001", "Slow orders");
  out["ChatEventText"] = ai::chat_event::text("It scans");
  out["ChatEventTool"] = ai::chat_event::tool(item);
  out["ChatEventApproval"] = ai::chat_event::approval("0b7e1c9a-5d3f-4e2a-8c61-000000000002", item.id, mg::Json(call));
  out["ChatEventDone"] = ai::chat_event::done();
  out["ChatEventError"] = ai::chat_event::error(AppError("ai.truncated"));
}

}  // namespace

std::map<std::string, std::shared_ptr<const ipc::shape::RecordInfo>> declared_records(const ipc::CommandTable& table) {
  std::map<std::string, std::shared_ptr<const ipc::shape::RecordInfo>> out;
  for (const ipc::Command* command : table.commands()) {
    if (command->arguments) ipc::shape::collect_records(*command->arguments, out);
    if (command->reply) ipc::shape::collect_records(*command->reply, out);
  }
  for (const auto& payload : ipc::declared_event_payloads()) {
    if (payload) ipc::shape::collect_records(*payload, out);
  }
  return out;
}

mg::Json record_samples(const ipc::CommandTable& table) {
  using Json = mg::Json;
  Json out = Json::object();
  // The reply records the rows name, each with the sample beside its shape.
  for (const auto& [name, info] : declared_records(table)) {
    if (info->sample) out[name] = info->sample();
  }
  add_document_samples(out);
  // The two messages of a shell session's channel.
  out["ShellOutput"] = terminal::ShellEvent{terminal::ShellEvent::Kind::output, "test> ", std::nullopt};
  out["ShellClosed"] = terminal::ShellEvent{terminal::ShellEvent::Kind::closed, "", 0};
  add_ai_samples(out);
  return out;
}

mg::Json surface_listing(const ipc::CommandTable& table) {
  using Json = mg::Json;
  Json commands = Json::array();
  // The table keeps its rows in byte order of their names.
  for (const ipc::Command* command : table.commands()) {
    Json row = Json::object();
    row["name"] = command->name;
    row["mode"] = command->mode == ipc::Mode::sync ? "sync" : "task";
    row["args"] = command->args;
    if (command->arguments) row["arguments"] = command->arguments->text();
    if (command->reply) row["reply"] = command->reply->text();
    commands.push_back(std::move(row));
  }
  Json events = Json::array();
  const auto payloads = ipc::declared_event_payloads();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    Json row = Json::object();
    row["name"] = ipc::declared_events()[i];
    if (payloads[i]) row["payload"] = payloads[i]->text();
    events.push_back(std::move(row));
  }
  Json out = Json::object();
  out["commands"] = std::move(commands);
  out["events"] = std::move(events);
  out["records"] = record_samples(table);
  Json shapes = Json::object();
  for (const auto& [name, info] : declared_records(table)) {
    Json shape = ipc::shape::to_json(info->shape());
    shape.erase("name");
    shapes[name] = std::move(shape);
  }
  out["shapes"] = std::move(shapes);
  return out;
}

std::string surface_text(const ipc::CommandTable& table) { return surface_listing(table).dump(2) + "\n"; }

}  // namespace mg::app
