#include "app/surface.hpp"

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "ai/ai_state.hpp"
#include "ai/chat_items.hpp"
#include "ai/chat_store.hpp"
#include "ai/tool_calls.hpp"
#include "app/update_check.hpp"
#include "bson/extended_json.hpp"
#include "data/distinct_bulk_commands.hpp"
#include "data/documents.hpp"
#include "data/index_description.hpp"
#include "data/listing.hpp"
#include "data/schema_inference.hpp"
#include "data/stage_preview.hpp"
#include "data/stats_commands.hpp"
#include "ipc/events.hpp"
#include "ipc/json_text.hpp"
#include "monitor/cluster_overview.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/hot_collections.hpp"
#include "monitor/perf_commands.hpp"
#include "monitor/repl_status.hpp"
#include "terminal/discovery.hpp"
#include "terminal/session.hpp"
#include "tools/database_tools.hpp"

namespace mg::app {

namespace {

// A typical record: every optional member set, every list holding one
// entry, so that each member's type shows in the sample.
monitor::ServerStatusReading sample_reading() {
  monitor::ServerStatusReading reading;
  reading.timestamp_ms = 1765700000000;
  reading.host = "db1:27017";
  reading.version = "8.0.4";
  reading.process = "mongod";
  reading.uptime_secs = 3600;
  reading.set_name = "rs0";
  reading.is_primary = true;
  reading.cache_max_bytes = 1073741824;
  reading.pid = 4242;
  return reading;
}

monitor::PerfSample sample_perf() {
  monitor::PerfSample sample;
  sample.t = 1765700000.5;
  sample.query = 12.5;
  sample.connections = 8;
  sample.unreported = {"dirty"};
  return sample;
}

monitor::SlowOp sample_slow_op() {
  monitor::SlowOp op;
  op.t = "2026-01-01T10:00:00.000+00:00";
  op.ns = "shop.orders";
  op.op = "find";
  op.duration_ms = 250;
  op.plan_summary = "COLLSCAN";
  op.docs_examined = 1000;
  op.keys_examined = 0;
  op.nreturned = 3;
  op.app_name = "app";
  op.client = "127.0.0.1:50000";
  op.has_sort_stage = true;
  op.query_shape_hash = "AB12";
  op.sampled = true;
  return op;
}

mg::Json sample_error() {
  return AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed").to_json();
}

monitor::ReplMember sample_member() {
  monitor::ReplMember member;
  member.id = 0;
  member.name = "db1:27017";
  member.health = 1;
  member.state = 1;
  member.state_str = "PRIMARY";
  member.is_self = true;
  member.uptime_secs = 3600;
  member.optime_ts = "1765700000:3";
  member.optime_term = 7;
  member.optime_date_ms = 1765700000000;
  member.lag_secs = 0;
  member.last_heartbeat_ms = 1765700001000;
  member.last_heartbeat_recv_ms = 1765700001000;
  member.ping_ms = 1;
  member.sync_source_host = "db2:27017";
  member.config_version = 3;
  member.config_term = 7;
  member.election_date_ms = 1765600000000;
  member.info_message = "";
  member.last_heartbeat_message = "";
  member.priority = 1;
  member.votes = 1;
  member.secondary_delay_secs = 0;
  return member;
}

monitor::ReplStatus sample_repl() {
  monitor::ReplStatus status;
  status.kind = "replicaSet";
  status.set_name = "rs0";
  status.date_ms = 1765700000000;
  status.my_state = 1;
  status.term = 7;
  status.heartbeat_interval_ms = 2000;
  status.majority_vote_count = 2;
  status.write_majority_count = 2;
  status.voting_members_count = 3;
  status.last_committed_wall_ms = 1765700000000;
  status.last_election_date_ms = 1765600000000;
  status.last_election_reason = "electionTimeout";
  status.primary = "db1:27017";
  status.lag_reference = "primary";
  status.max_lag_secs = 0;
  status.members = {sample_member()};
  status.shards = std::vector<monitor::ShardSummary>{{"shard0", "rs0/db1:27017", 1, false}};
  status.balancer_mode = "full";
  status.partial_error = sample_error();
  status.message = "";
  status.raw = mg::Json::object();
  status.raw["ok"] = 1;
  status.fetched_at_ms = 1765700000000;
  status.elapsed_ms = 3.5;
  return status;
}

monitor::ServerOverview sample_overview() {
  monitor::ServerOverview overview;
  monitor::ServerDetails& server = overview.server;
  server.topology = "replicaSet";
  server.host = server.me = server.primary = "db1:27017";
  server.set_name = "rs0";
  server.hosts = {"db1:27017"};
  server.is_writable_primary = true;
  server.version = "8.0.4";
  server.git_version = "abc123";
  server.modules = {"enterprise"};
  server.process = "mongod";
  server.pid = 4242;
  server.uptime_secs = 3600;
  server.storage_engine = "wiredTiger";
  server.connections_current = 8;
  server.connections_available = 800;
  server.connections_active = 2;
  server.connections_total_created = 40;
  server.resident_mb = 512;
  server.os = "Linux";
  server.cpu_cores = 8;
  server.mem_size_mb = 16384;
  server.max_wire_version = 25;
  server.server_status_error = sample_error();
  monitor::DatabaseStats db;
  db.name = "shop";
  db.size_on_disk = 8192;
  db.data_size = db.storage_size = db.index_size = 4096;
  db.collections = 2;
  db.views = 1;
  db.objects = 120;
  db.avg_obj_size = 40;
  db.error = sample_error();
  overview.databases = {db};
  overview.totals = {8192, 4096, 4096, 4096, 2, 120};
  overview.fs_used_size = 1e9;
  overview.fs_total_size = 1e10;
  overview.fetched_at_ms = 1765700000000;
  overview.elapsed_ms = 12.5;
  return overview;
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
  ai::SettingsView settings;
  settings.provider = ai::ProviderKind::ollama;
  settings.openai_base_url = "https://api.example.test/v1";
  settings.ollama_base_url = "http://127.0.0.1:11434";
  settings.approval = ai::ApprovalMode::dangerous;
  settings.anthropic_key_saved = true;
  settings.mcp = mcp;
  out["SettingsView"] = settings;
  out["McpStatus"] = ipc::McpStatusChange{mcp};
  out["ChatHead"] = ai::head_to_json(
      ai::Head{"0b7e1c9a-5d3f-4e2a-8c61-000000000001", "Slow orders", 1765700000, "Shop › shop.orders", 3});
  ai::Stored chat;
  chat.id = "0b7e1c9a-5d3f-4e2a-8c61-000000000001";
  chat.title = "Slow orders";
  chat.items = {ai::UserItem{"Why is this slow?"}, ai::AssistantItem{"It scans the whole collection."},
                sample_tool_item()};
  out["Conversation"] = ai::conversation_json(chat);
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
  out["MongoshPath"] = terminal::MongoshPath{"/usr/bin/mongosh", "2.3.8", terminal::MongoshSource::system};
  // The two messages of a shell session's channel.
  out["ShellOutput"] = terminal::ShellEvent{terminal::ShellEvent::Kind::output, "test> ", std::nullopt};
  out["ShellClosed"] = terminal::ShellEvent{terminal::ShellEvent::Kind::closed, "", 0};
  out["PerfSample"] = monitor::to_json(sample_perf());
  out["PerfHeader"] = monitor::perf_header_json(sample_reading());
  out["SlowOp"] = monitor::to_json(sample_slow_op());
  add_event_samples(out);
  out["ReplMember"] = monitor::to_json(sample_member());
  out["ReplStatus"] = monitor::to_json(sample_repl());
  out["ServerOverview"] = monitor::to_json(sample_overview());
  monitor::PerfSnapshot snapshot;
  snapshot.data.history = {sample_perf()};
  snapshot.data.header = sample_reading();
  snapshot.data.slow = {sample_slow_op()};
  snapshot.slow_ms = 100;
  out["PerfSnapshot"] = monitor::to_json(snapshot);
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
