// The tools that look at the server behind a connection: a serverStatus
// summary, the running operations, the recent slow operations and one
// read-only command chosen by the model.

#include <bson/bson.h>

#include <algorithm>
#include <vector>

#include "ai/tool_catalogue.hpp"
#include "bson/extended_json.hpp"
#include "mongo/operations.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/reply_reading.hpp"
#include "monitor/slow_log.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "state/app_state.hpp"
#include "tools/arguments.hpp"
#include "tools/bson_build.hpp"
#include "tools/guards.hpp"
#include "tools/output.hpp"
#include "tools/tool_bodies.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;

// Each dotted path goes to statistic_number and the answer is stored under the key paired with it:
// {"current", "connections.current"} reads `current` inside `connections`. The keys of the result
// depend only on `fields`, not on what the reply holds.
Json figures(bson::DocumentView reply, std::initializer_list<std::pair<const char*, const char*>> fields) {
  Json out = Json::object();
  for (const auto& [key, path] : fields) out[key] = statistic_number(reply, path);
  return out;
}

// Copies a section whole as relaxed Extended JSON. One the reply lacks becomes null, so its key
// still appears in the summary.
Json sub_document_or_null(bson::DocumentView reply, std::string_view key) {
  auto doc = monitor::document_at(reply, key);
  return doc ? bson::to_json(*doc, bson::JsonMode::relaxed) : Json(nullptr);
}

Json repl_summary(bson::DocumentView reply) {
  auto repl = monitor::document_at(reply, "repl");
  if (!repl) return nullptr;
  Json out = Json::object();
  out["setName"] = monitor::json_text(monitor::string_at(*repl, "setName"));
  // A missing flag is written as null, since false would claim that the member is not the primary.
  auto writable = monitor::bool_at(*repl, "isWritablePrimary");
  out["isWritablePrimary"] = writable ? Json(*writable) : Json(nullptr);
  return out;
}

// The recent slow operations the connection's monitor holds, oldest first;
// none without a live monitor.
std::vector<monitor::SlowOp> monitored_slow_ops(const ipc::AppHandle& app, const std::string& conn_id) {
  auto state = app.state<state::AppState>();
  if (!state) return {};
  // The lambda returns a shared_ptr, so the monitor stays alive after with() returns even if its
  // map entry is erased meanwhile.
  auto monitor = state->monitors.with([&](auto& monitors) -> std::shared_ptr<monitor::PerfMonitor> {
    auto it = monitors.find(conn_id);
    return it == monitors.end() ? nullptr : it->second;
  });
  // What a monitor that is not live still holds is not returned: the caller gets an empty list and
  // asks the server instead.
  if (!monitor || !monitor->live()) return {};
  return monitor->copy_slow_ops();
}

}  // namespace

// The keys are the same for every reply: a missing host or version becomes the empty text, and a
// missing opcounters, opLatencies or repl section becomes null.
Json server_status_summary(bson::DocumentView reply) {
  Json out = Json::object();
  out["host"] = monitor::string_at(reply, "host").value_or("");
  out["version"] = monitor::string_at(reply, "version").value_or("");
  out["uptimeSecs"] = statistic_number(reply, "uptime");
  out["connections"] = figures(
      reply,
      {{"current", "connections.current"}, {"available", "connections.available"}, {"active", "connections.active"}});
  out["opcounters"] = sub_document_or_null(reply, "opcounters");
  out["memMB"] = figures(reply, {{"resident", "mem.resident"}, {"virtual", "mem.virtual"}});
  // These paths end in the server's own statistic names, spaces included, so they must match its
  // wording exactly.
  out["wiredTigerCache"] = figures(reply, {{"bytesInCache", "wiredTiger.cache.bytes currently in the cache"},
                                           {"maxBytes", "wiredTiger.cache.maximum bytes configured"},
                                           {"dirtyBytes", "wiredTiger.cache.tracked dirty bytes in the cache"}});
  out["queues"] =
      figures(reply, {{"readers", "globalLock.currentQueue.readers"}, {"writers", "globalLock.currentQueue.writers"}});
  out["opLatenciesUs"] = sub_document_or_null(reply, "opLatencies");
  out["repl"] = repl_summary(reply);
  return out;
}

ToolResult server_status_tool(const ToolRun& run) {
  bson::Document command;
  append_int32(command, "serverStatus", 1);
  append_int32(command, "repl", 1);
  // Leaves the lock statistics out of the reply, as the summary reads none of them.
  append_int32(command, "locks", 0);
  command = TRY(time_limited(command));
  bson::Document reply = TRY(mongo::run_command(run.client, "admin", command.get()));
  return ai::to_pretty_json(server_status_summary(reply.view()));
}

ToolResult current_ops_tool(const ToolRun& run) {
  bson::Document command = TRY(time_limited(monitor::current_op_command(monitor::IncludeIdle::no)));
  bson::Document reply = TRY(monitor::run_monitoring_command(run.client, "admin", command.get()));
  auto ops = monitor::summarize_current_ops(reply.view(), monitor::IncludeAll::no);
  Json out = Json::array();
  for (auto& op : ops) out.push_back(monitor::to_json(std::move(op)));
  return ai::to_pretty_json(out);
}

ToolResult slow_operations_tool(const ToolRun& run) {
  const std::int64_t limit = tool_arg_int(run.arguments, "limit", 30, 100);
  std::vector<monitor::SlowOp> ops = monitored_slow_ops(run.app, run.target.connection_id);
  // Empty stands for several cases: no app state, no monitor for the connection, one that is not
  // live, or one that has recorded nothing. Each falls back to the log lines the server keeps in
  // memory.
  if (ops.empty()) {
    bson::Document command;
    append_text(command, "getLog", "global");
    command = TRY(time_limited(command));
    bson::Document reply = TRY(mongo::run_command(run.client, "admin", command.get()));
    for (auto& keyed : monitor::read_slow_log_lines(reply.view())) ops.push_back(std::move(keyed.op));
  }
  // Operations arrive oldest first, so reversing before the cut keeps the newest: with 50
  // operations and a limit of 30, the 20 oldest are dropped and the newest leads the answer.
  std::reverse(ops.begin(), ops.end());
  if (ops.size() > static_cast<std::size_t>(limit)) ops.resize(static_cast<std::size_t>(limit));
  Json out = Json::array();
  for (auto& op : ops) out.push_back(monitor::to_json(std::move(op)));
  return ai::to_pretty_json(out);
}

// The order is check, parse, convert to BSON, cap the time, send. Each TRY returns the first
// failure, so a command that fails an earlier step is not sent.
ToolResult run_read_command_tool(const ToolRun& run) {
  // The road checked the command before approval; checked again here so
  // that no caller of the executor can send a command off the list.
  TRY(validate_tool_call("run_read_command", run.arguments));
  query::Document parsed = TRY(query::parse_shell_object(tool_arg_text(run.arguments, "command").value_or("")));
  // A limit the command sets itself stays only when it is shorter.
  bson::Document given = TRY(query::to_bson(parsed));
  // A maxTimeMS of 5000 is kept, while 120000, or 0 for no limit, becomes 60000.
  bson::Document command = TRY(time_limited(given));
  // With no database in the target, the command runs against "admin".
  const std::string db = run.target.database.value_or("admin");
  bson::Document reply = TRY(mongo::run_command(run.client, db, command.get()));
  return ai::to_pretty_json(bson::to_json(reply.view(), bson::JsonMode::relaxed));
}

}  // namespace mg::tools
