#include "analysis/commands.hpp"

#include "analysis/handlers.hpp"
#include "ipc/command_table.hpp"

namespace mg::analysis {

void register_analysis_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add({"analyze_slow_op", Mode::task, {"connId", "ns", "command", "stats"}, analyze_slow_op_command});
  table.add({"create_index_many", Mode::task, {"targets", "coll", "keys", "name"}, create_index_many_command});
  table.add({"pattern_capture_start", Mode::task, {"connId", "seconds", "sampleRate"}, pattern_capture_start_command});
  table.add({"pattern_capture_stop", Mode::task, {"connId"}, pattern_capture_stop_command});
  table.add({"query_patterns", Mode::task, {}, query_patterns_command});
  table.add({"query_patterns_clear", Mode::task, {}, query_patterns_clear_command});
}

}  // namespace mg::analysis
