#pragma once
// The handlers of the analysis commands, one per row of analysis/commands.cpp,
// each defined in the file of its topic. They take the managed state "state"
// (state::AppState) and block their worker thread while servers answer.

#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"

namespace mg::analysis {

// slow_op_analysis.cpp
ipc::Reply analyze_slow_op_command(ipc::Invocation& in);
// index_many.cpp
ipc::Reply create_index_many_command(ipc::Invocation& in);
// pattern_capture.cpp
ipc::Reply pattern_capture_start_command(ipc::Invocation& in);
ipc::Reply pattern_capture_stop_command(ipc::Invocation& in);
// patterns_report.cpp
ipc::Reply query_patterns_command(ipc::Invocation& in);
ipc::Reply query_patterns_clear_command(ipc::Invocation& in);

}  // namespace mg::analysis
