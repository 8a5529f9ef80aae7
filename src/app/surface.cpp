#include "app/surface.hpp"

#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "ai/ai_state.hpp"
#include "ai/chat_items.hpp"
#include "ai/chat_store.hpp"
#include "ai/tool_calls.hpp"
#include "app/update_check.hpp"
#include "bson/extended_json.hpp"
#include "ipc/events.hpp"
#include "ipc/json_text.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/hot_collections.hpp"
#include "monitor/perf_commands.hpp"
#include "terminal/session.hpp"
#include "tools/database_tools.hpp"

namespace mg::app {

namespace {

// A typical record: every optional member set, every list holding one
// entry, so that each member's type shows in the sample.
monitor::ServerStatusReading sample_reading() {
  return monitor::json_sample(std::type_identity<monitor::ServerStatusReading>{});
}

monitor::PerfSample sample_perf() { return monitor::json_sample(std::type_identity<monitor::PerfSample>{}); }

monitor::SlowOp sample_slow_op() { return monitor::json_sample(std::type_identity<monitor::SlowOp>{}); }

mg::Json sample_error() {
  return AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed").to_json();
}

monitor::CurrentOp sample_current_op() {
  monitor::CurrentOp op;
  op.opid = 4711;
  op.op = "query";
  op.ns = "shop.orders";
  op.secs_running = 2;
  op.microsecs_running = 2000000;
  op.client = "127.0.0.1:50000";
  op.app_name = "app";
  op.desc = "conn12";
  op.plan_summary = "COLLSCAN";
  op.waiting_for_lock = true;
  op.raw = mg::Json::object();
  op.raw["opid"] = 4711;
  return op;
}

void add_event_samples(mg::Json& out) {
  const monitor::HotCollection hot{"shop.orders", 0.5, 12, 3};
  out["HotCollection"] = monitor::to_json(hot);
  out["CurrentOp"] = monitor::to_json(sample_current_op());
  ipc::PerfTick tick;
  tick.conn_id = "c1";
  tick.header = monitor::perf_header_json(sample_reading());
  tick.sample = monitor::to_json(sample_perf());
  tick.hot = mg::Json::array({monitor::to_json(hot)});
  tick.ops.push_back(monitor::to_json(sample_current_op()));
  tick.slow.push_back(monitor::to_json(sample_slow_op()));
  tick.error = sample_error();
  out["PerfTick"] = std::move(tick);
}

// A document given as Extended JSON text, as the server would send it.
bson::Document sample_document(std::string_view text) {
  auto doc = bson::from_json(mg::Json::parse(text));
  return doc ? std::move(*doc) : bson::Document();
}

void add_document_samples(mg::Json& out) {
  // A command's reply as the server wrote it, in relaxed Extended JSON.
  out["ServerReply"] = bson::to_json(sample_document(R"({"n": 3, "ok": 1.0})").get(), bson::JsonMode::relaxed);
}

ai::ToolItem sample_tool_item() {
  return ai::ToolItem{"call-1",
                      "insert_documents",
                      "Insert 2 documents into shop.orders",
                      ai::ToolStatus::done,
                      "Inserted 2 documents.",
                      ai::ToolSource::mcp};
}

void add_ai_samples(mg::Json& out) {
  ai::McpStatusView mcp{true, 8765, std::string(64, 'a'), false, sample_error()};
  out["McpStatus"] = ipc::McpStatusChange{mcp};
  ai::Stored chat;
  chat.id = "0b7e1c9a-5d3f-4e2a-8c61-000000000001";
  chat.title = "Slow orders";
  // The rows of a call as the database tools show them: an insert's
  // documents with their number.
  ai::ApprovalCall call;
  call.tool = "insert_documents";
  call.connection = ai::ApprovalCall::Connection{"3f2a", "Shop", "db1:27017"};
  call.on_screen = true;
  call.database = "shop";
  call.collection = "orders";
  mg::Json arguments = mg::Json::object();
  arguments["documents"] = "[{sku: 'A1'}, {sku: 'B2'}]";
  call.arguments = tools::make_database_tools()->call_details(call.tool, arguments);
  out["AgentApproval"] =
      ipc::ApprovalRequest{"0b7e1c9a-5d3f-4e2a-8c61-000000000002", ai::to_json(sample_tool_item()), mg::Json(call)};
  out["AgentActivity"] = ipc::AgentActivity{ai::to_json(sample_tool_item())};
  // The messages of a copilot turn's channel, one of each type.
  out["ChatEventChat"] = ai::chat_event::chat(chat.id, chat.title);
  out["ChatEventText"] = ai::chat_event::text("It scans");
  out["ChatEventTool"] = ai::chat_event::tool(sample_tool_item());
  out["ChatEventApproval"] =
      ai::chat_event::approval("0b7e1c9a-5d3f-4e2a-8c61-000000000002", sample_tool_item().id, mg::Json(call));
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
  add_event_samples(out);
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
