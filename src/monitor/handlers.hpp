#pragma once
// The handlers of the monitoring commands, one per row of
// monitor/commands.cpp, each defined in the file of its topic:
// perf_commands.cpp (the live sampler and killing an operation),
// slow_threshold.cpp, cluster_overview.cpp and repl_status.cpp.
//
// They take the managed state "state" (state::AppState) and block their
// worker thread while the server answers.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/json.hpp"

#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"
#include "monitor/cluster_overview.hpp"
#include "monitor/perf_commands.hpp"
#include "monitor/repl_status.hpp"

namespace mg::monitor {

// The argument records, their specs defined in perf_commands.cpp.

// {connId}: perf_stop, cluster_repl_status.
struct ConnArgs {
  std::string conn_id;
};
// {connId, intervalMs, includeIdle}: perf_start.
struct PerfStartArgs {
  std::string conn_id;
  std::optional<std::uint64_t> interval_ms;
  std::optional<bool> include_idle;
};
// {connId, opid}: kill_op; the opid as the operation's record gave it.
struct KillOpArgs {
  std::string conn_id;
  mg::Json opid;
};
// {connId, slowMs}: set_slow_ms.
struct SlowMsArgs {
  std::string conn_id;
  std::int64_t slow_ms = 0;
};
// {connId, includeDatabases}: cluster_overview.
struct OverviewArgs {
  std::string conn_id;
  std::optional<bool> include_databases;
};
const ipc::record::RecordSpec<ConnArgs>& record_spec(std::type_identity<ConnArgs>);
const ipc::record::RecordSpec<PerfStartArgs>& record_spec(std::type_identity<PerfStartArgs>);
const ipc::record::RecordSpec<KillOpArgs>& record_spec(std::type_identity<KillOpArgs>);
const ipc::record::RecordSpec<SlowMsArgs>& record_spec(std::type_identity<SlowMsArgs>);
const ipc::record::RecordSpec<OverviewArgs>& record_spec(std::type_identity<OverviewArgs>);

// perf_commands.cpp
ipc::Answer<PerfSnapshot> perf_start_command(ipc::Invocation& in, const PerfStartArgs& args);
ipc::Answer<void> perf_stop_command(ipc::Invocation& in, const ConnArgs& args);
ipc::Answer<void> kill_op_command(ipc::Invocation& in, const KillOpArgs& args);
// slow_threshold.cpp
ipc::Answer<std::optional<double>> set_slow_ms_command(ipc::Invocation& in, const SlowMsArgs& args);
// cluster_overview.cpp
ipc::Answer<ServerOverview> cluster_overview_command(ipc::Invocation& in, const OverviewArgs& args);
// repl_status.cpp
ipc::Answer<ReplStatus> cluster_repl_status_command(ipc::Invocation& in, const ConnArgs& args);

}  // namespace mg::monitor
