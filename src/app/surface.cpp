#include "app/surface.hpp"

#include <array>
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
#include "analysis/index_many.hpp"
#include "analysis/index_suggestion.hpp"
#include "analysis/pattern_capture.hpp"
#include "analysis/patterns_report.hpp"
#include "analysis/slow_op_analysis.hpp"
#include "app/update_check.hpp"
#include "bson/extended_json.hpp"
#include "connections/connection_commands.hpp"
#include "connections/connection_probe.hpp"
#include "connections/saved_commands.hpp"
#include "connections/saved_store.hpp"
#include "data/distinct_bulk_commands.hpp"
#include "data/documents.hpp"
#include "data/index_description.hpp"
#include "data/listing.hpp"
#include "data/schema_inference.hpp"
#include "data/stage_preview.hpp"
#include "data/stats_commands.hpp"
#include "ipc/events.hpp"
#include "ipc/json_text.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/hot_collections.hpp"
#include "monitor/perf_commands.hpp"
#include "terminal/session.hpp"
#include "tools/database_tools.hpp"
#include "transfer/records.hpp"

namespace mg::app {

namespace {

// A typical record: every optional member set, every list holding one
// entry, so that each member's type shows in the sample.
monitor::ServerStatusReading sample_reading() {
  return monitor::json_sample(std::type_identity<monitor::ServerStatusReading>{});
}

monitor::PerfSample sample_perf() { return monitor::json_sample(std::type_identity<monitor::PerfSample>{}); }

monitor::SlowOp sample_slow_op() { return monitor::json_sample(std::type_identity<monitor::SlowOp>{}); }

data::IndexInfo sample_index() {
  using Json = mg::Json;
  data::IndexInfo index;
  index.name = "sku_1";
  index.keys = Json::object();
  index.keys["sku"] = 1;
  index.unique = true;
  index.ttl_seconds = 3600;
  Json positive = Json::object();
  positive["$gt"] = 0;
  index.partial_filter = Json::object();
  (*index.partial_filter)["qty"] = std::move(positive);
  index.kind = "regular";
  index.size = 4096;
  index.ops = 7;
  index.since = Json::object();
  (*index.since)["$date"] = "2026-01-01T10:00:00Z";
  index.raw = Json::object();
  index.raw["v"] = 2;
  index.raw["key"] = index.keys;
  index.raw["name"] = index.name;
  return index;
}

mg::Json sample_error() {
  return AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed").to_json();
}

void add_transfer_samples(mg::Json& out) {
  const AppError error = AppError("conn.notConnected").with_param("connId", "c1");
  transfer::DumpFileEntry entry{
      "shop",          "orders", "shop/orders.bson.gz", "shop/orders.metadata.json.gz", 4096, true, true, false, false,
      "tools.badName", true};
  out["DumpFileEntry"] = transfer::to_json(entry);
  out["DumpResult"] = transfer::to_json(transfer::DumpResult{"/tmp/dump", {{"orders", "collection", 120, 4096}}, 120});
  out["DumpRestoreResult"] =
      transfer::to_json(transfer::DumpRestoreResult{118, 2, {error}, false, {{"shop", "orders", 118, 2, 1, false}}});
  out["ExportResult"] = transfer::to_json(transfer::ExportResult{120, "/tmp/orders.csv", {"extra"}});
  out["ImportResult"] = transfer::to_json(transfer::ImportResult{118, 2, {error}, true, 121});
  mg::Json doc = mg::Json::object();
  doc["sku"] = "A1";
  out["ImportPreview"] = transfer::to_json(transfer::ImportPreview{{"sku"}, {doc}, {error}});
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
  out["JobProgress"] = ipc::JobProgress{"job-1", 40, 120, 2};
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
  // A find's documents travel as a raw part, written as they are; the
  // sample holds them parsed, as the interface reads them.
  out["DocsResult"] =
      ipc::materialize(mg::Json(data::FoundDocuments{ipc::raw_json(std::string(R"([{"sku":"A1"}])")), 1.5}));
  out["CountResult"] = data::DocumentCount{120, false};
  out["DatabaseStats"] = data::DatabaseStats{2, 1, 120, 4800, 8192, 3, 4096, 1e9};
  // Two documents whose fields show every member of a field and a type:
  // children, array elements, samples, bounds and array lengths.
  const std::array docs{sample_document(R"({"sku": "A1", "qty": 3, "dims": {"w": 2}, "tags": ["a", "b"]})"),
                        sample_document(R"({"sku": "B2", "qty": 5, "tags": []})")};
  const std::array<const bson_t*, 2> pointers{&docs[0].get(), &docs[1].get()};
  out["SchemaSample"] = data::schema_sample_json(2, data::infer_schema(pointers), 2.5);
  // A command's reply as the server wrote it, in relaxed Extended JSON.
  out["ServerReply"] = bson::to_json(sample_document(R"({"n": 3, "ok": 1.0})").get(), bson::JsonMode::relaxed);
}

analysis::Analysis sample_analysis() {
  analysis::Analysis a;
  a.op = "find";
  a.db = "shop";
  a.coll = "orders";
  a.verdict = "bad";
  a.index_used = "sku_1";
  a.index_used_keys = sample_document(R"({"sku": 1})");
  a.plan_stages = {"FETCH", "IXSCAN"};
  a.docs_examined = 1000;
  a.keys_examined = 1000;
  a.returned = 3;
  a.findings = {analysis::Finding("an.lowSelectivity", "warn")
                    .with_integer("docs", 1000)
                    .with_integer("ratio", 333)
                    .with_integer("returned", 3)};
  a.suggestion = analysis::IndexSuggestion{R"({"sku":1,"qty":1})", "sku_1_qty_1", "sku_1_qty_1_at_1", "sku_1"};
  a.filter = sample_document(R"({"sku": "A1", "qty": {"$gt": 0}})");
  a.sort = sample_document(R"({"qty": -1})");
  a.explain = sample_document(R"({"queryPlanner": {"winningPlan": {"stage": "FETCH"}}})");
  a.explain_error = AppError("conn.notConnected");
  return a;
}

void add_analysis_samples(mg::Json& out) {
  out["CaptureInfo"] = analysis::CaptureInfo{1765700060000, 100, 1};
  out["IndexTargetResult"] = analysis::IndexCreateResult{"c1", "shop", false, AppError("conn.notConnected")};
  out["IndexSuggestion"] =
      analysis::IndexSuggestion{R"({"sku":1,"qty":1})", "sku_1_qty_1", "sku_1_qty_1_at_1", "sku_1"};
  analysis::QueryPattern pattern;
  pattern.id = "0123456789abcdef";
  pattern.op = "find";
  pattern.coll = "orders";
  pattern.shape = R"({"sku":"?"})";
  pattern.kind = "collscan";
  pattern.reasons = {"an.collscan"};
  pattern.executions = 4;
  pattern.slow_executions = 2;
  pattern.total_ms = pattern.max_ms = 1000;
  pattern.avg_ms = 250;
  pattern.docs_examined = 4000;
  pattern.returned = 4;
  pattern.databases = {{"c1", "db1:27017", "shop", 4, 1000, "sku_1", true}};
  pattern.db_count = pattern.server_count = 1;
  pattern.apps = {"app"};
  pattern.hosts = {"127.0.0.1"};
  pattern.plans = {"COLLSCAN"};
  pattern.suggestion = analysis::PatternSuggestion{R"({"sku":1})", "{ sku: 1 }", "sku_1"};
  pattern.sample = sample_slow_op();
  pattern.sample_conn_id = "c1";
  out["QueryPattern"] = pattern;
  out["PatternsReport"] =
      analysis::PatternsReport{{pattern}, {analysis::PatternServer{"c1", "Shop", 100, 1765700060000, 4}}};
  out["Analysis"] = sample_analysis();
  out["Finding"] = analysis::Finding("an.usesIndex", "info").with_text("name", "sku_1");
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
  return out;
}

mg::Json record_samples(const ipc::CommandTable& table) {
  using Json = mg::Json;
  Json out = Json::object();
  // The reply records the rows name, each with the sample beside its shape.
  for (const auto& [name, info] : declared_records(table)) {
    if (info->sample) out[name] = info->sample();
  }
  connections::SavedConnection saved{"c1", "Shop", "mongodb://db1:27017/", "#3b82f6", true, 1765700000000};
  out["SavedConnection"] = saved;
  connections::ServerInfo server{"8.0.4", "ReplicaSet", {"db1:27017", "db2:27017"}, "rs0"};
  out["ServerInfo"] = server;
  out["ConnectResult"] = connections::ConnectResult{"3f2a", "Shop", server};
  out["SavedUri"] = connections::SavedUri{"mongodb://ann@db1:27017/", true};
  out["ActiveConnection"] = connections::ActiveConnection{"3f2a", "Shop"};
  out["DatabaseInfo"] = data::DatabaseInfo{"shop", 8192, false};
  out["CollectionInfo"] = data::CollectionInfo{"orders", "collection", false, Json::object()};
  out["CollectionStats"] = data::CollectionStats{120, 4800, 40, 8192, 4096, 2, false};
  out["IndexInfo"] = sample_index();
  mg::Json doc = mg::Json::object();
  doc["sku"] = "A1";
  out["StagePreview"] = data::to_json(data::StagePreview{{doc}, sample_error(), false, 1.5});
  out["UpdateStatus"] = UpdateStatus{"0.2.2", "0.3.0", true}.to_json();
  out["UpdateSummary"] = data::UpdateSummary{3, 2};
  add_document_samples(out);
  // The two messages of a shell session's channel.
  out["ShellOutput"] = terminal::ShellEvent{terminal::ShellEvent::Kind::output, "test> ", std::nullopt};
  out["ShellClosed"] = terminal::ShellEvent{terminal::ShellEvent::Kind::closed, "", 0};
  add_analysis_samples(out);
  add_transfer_samples(out);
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
  for (std::string_view name : ipc::declared_events()) {
    Json row = Json::object();
    row["name"] = name;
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
