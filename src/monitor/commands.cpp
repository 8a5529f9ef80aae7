#include "monitor/commands.hpp"

#include "ipc/command_table.hpp"
#include "monitor/handlers.hpp"

namespace mg::monitor {

void register_monitor_commands(ipc::CommandTable& table) {
  table.add({"perf_start", ipc::Mode::task, {"connId", "intervalMs", "includeIdle"}, perf_start_command});
  table.add({"perf_stop", ipc::Mode::task, {"connId"}, perf_stop_command});
  table.add({"kill_op", ipc::Mode::task, {"connId", "opid"}, kill_op_command});
  table.add({"set_slow_ms", ipc::Mode::task, {"connId", "slowMs"}, set_slow_ms_command});
  table.add({"cluster_overview", ipc::Mode::task, {"connId", "includeDatabases"}, cluster_overview_command});
  table.add({"cluster_repl_status", ipc::Mode::task, {"connId"}, cluster_repl_status_command});
}

}  // namespace mg::monitor
