#pragma once
// The handlers of the monitoring commands, one per row of
// monitor/commands.cpp, each defined in the file of its topic:
// perf_commands.cpp (the live sampler and killing an operation),
// slow_threshold.cpp, cluster_overview.cpp and repl_status.cpp.
//
// They take the managed state "state" (state::AppState) and block their
// worker thread while the server answers.

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::monitor {

// perf_commands.cpp
ipc::Reply perf_start_command(ipc::Invocation& in);
ipc::Reply perf_stop_command(ipc::Invocation& in);
ipc::Reply kill_op_command(ipc::Invocation& in);
// slow_threshold.cpp
ipc::Reply set_slow_ms_command(ipc::Invocation& in);
// cluster_overview.cpp
ipc::Reply cluster_overview_command(ipc::Invocation& in);
// repl_status.cpp
ipc::Reply cluster_repl_status_command(ipc::Invocation& in);

}  // namespace mg::monitor
