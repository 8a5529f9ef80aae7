#pragma once
// The command-table rows of the analysis folder.

namespace mg::ipc {
class CommandTable;
}

namespace mg::analysis {

// analyze_slow_op, create_index_many, pattern_capture_start,
// pattern_capture_stop, query_patterns and query_patterns_clear (tasks).
void register_analysis_commands(ipc::CommandTable& table);

}  // namespace mg::analysis
