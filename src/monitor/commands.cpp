#include "monitor/commands.hpp"

#include "monitor/cluster_overview.hpp"
#include "monitor/perf_commands.hpp"
#include "monitor/repl_status.hpp"
#include "monitor/reply_reading.hpp"
#include "monitor/slow_threshold.hpp"
#include "state/app_state.hpp"

namespace mg::monitor {

namespace {

using ipc::Invocation;
using ipc::Json;
using ipc::Reply;

Reply perf_start_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto interval_ms = ARG(in.optional_u64("intervalMs"));
  auto include_idle = ARG(in.optional_boolean("includeIdle"));
  return to_json(TRY(perf_start(in.app(), *state, conn_id, interval_ms, include_idle)));
}

Reply perf_stop_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  perf_stop(*state, conn_id);
  return Json(nullptr);
}

Reply kill_op_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto opid = ARG(in.json("opid"));
  TRY(kill_op(*state, conn_id, opid));
  return Json(nullptr);
}

Reply set_slow_ms_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto slow_ms = ARG(in.i64("slowMs"));
  auto previous = TRY(set_slow_ms(*state, conn_id, slow_ms));
  return json_number(previous);
}

Reply cluster_overview_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  auto include_databases = ARG(in.optional_boolean("includeDatabases"));
  return to_json(TRY(cluster_overview(*state, conn_id, include_databases.value_or(true))));
}

Reply cluster_repl_status_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto conn_id = ARG(in.text("connId"));
  return to_json(TRY(cluster_repl_status(*state, conn_id)));
}

}  // namespace

void register_monitor_commands(ipc::CommandTable& table) {
  table.add({"perf_start", ipc::Mode::task, {"connId", "intervalMs", "includeIdle"}, perf_start_command});
  table.add({"perf_stop", ipc::Mode::task, {"connId"}, perf_stop_command});
  table.add({"kill_op", ipc::Mode::task, {"connId", "opid"}, kill_op_command});
  table.add({"set_slow_ms", ipc::Mode::task, {"connId", "slowMs"}, set_slow_ms_command});
  table.add({"cluster_overview", ipc::Mode::task, {"connId", "includeDatabases"}, cluster_overview_command});
  table.add({"cluster_repl_status", ipc::Mode::task, {"connId"}, cluster_repl_status_command});
}

}  // namespace mg::monitor
