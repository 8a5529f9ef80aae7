/*
 * Fills the command and event tables for the monitor: each command row joins a name to an argument
 * record, a reply type and a handler declared in handlers.hpp, and the one event row carries the
 * sampling tick.
 */
#include "monitor/commands.hpp"

#include <optional>

#include "ipc/command_table.hpp"
#include "monitor/cluster_overview.hpp"
#include "monitor/handlers.hpp"
#include "monitor/perf_commands.hpp"
#include "monitor/perf_tick.hpp"
#include "monitor/repl_status.hpp"

namespace mg::monitor {

void register_monitor_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode;
  // The two template arguments restate the handler's signature: the record it takes, then the type
  // inside its ipc::Answer, so changing a handler's reply means changing its row.
  table.add(command<PerfStartArgs, PerfSnapshot>("perf_start", Mode::task, perf_start_command));
  table.add(ipc::quick(command<ConnArgs, void>("perf_stop", Mode::task, perf_stop_command)));
  table.add(command<KillOpArgs, void>("kill_op", Mode::task, kill_op_command));
  // The threshold the server had before, or null when it reported none.
  table.add(command<SlowMsArgs, std::optional<double>>("set_slow_ms", Mode::task, set_slow_ms_command));
  table.add(command<OverviewArgs, ServerOverview>("cluster_overview", Mode::task, cluster_overview_command));
  table.add(command<ConnArgs, ReplStatus>("cluster_repl_status", Mode::task, cluster_repl_status_command));
}

// Each sampling cycle of a monitored connection.
void register_monitor_events(ipc::EventTable& table) { table.add(ipc::event<PerfTick>()); }

}  // namespace mg::monitor
