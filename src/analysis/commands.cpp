/*
 * Connects command names to the handlers declared in analysis/handlers.hpp. Each row gives the
 * argument record, the reply type, the name callers use and the function that answers, and all of
 * them run in task mode. Rows with NoArgs have handlers that take the invocation alone, and a void
 * reply type means success carries no value.
 */
#include "analysis/commands.hpp"

#include <vector>

#include "analysis/handlers.hpp"
#include "analysis/index_many.hpp"
#include "analysis/pattern_capture.hpp"
#include "analysis/patterns_report.hpp"
#include "analysis/slow_op_analysis.hpp"
#include "ipc/command_table.hpp"

namespace mg::analysis {

// The template arguments of a row must agree with its handler's signature, and the argument record
// needs a record_spec overload, as those in handlers.hpp. To change a reply type, change the row
// and the handler together.
void register_analysis_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode, ipc::NoArgs;
  table.add(command<AnalyzeSlowOpArgs, Analysis>("analyze_slow_op", Mode::task, analyze_slow_op_command));
  // One result per target, in order.
  table.add(command<CreateIndexManyArgs, std::vector<IndexTargetResult>>("create_index_many", Mode::task,
                                                                         create_index_many_command));
  table.add(command<PatternCaptureStartArgs, CaptureInfo>("pattern_capture_start", Mode::task,
                                                          pattern_capture_start_command));
  table.add(ipc::quick(
      command<PatternCaptureStopArgs, void>("pattern_capture_stop", Mode::task, pattern_capture_stop_command)));
  // The settings captures cut short left on servers no connection could tell
  // to be theirs, for the user to put back or dismiss.
  table.add(ipc::quick(
      command<NoArgs, std::vector<LeftCapture>>("capture_left_list", Mode::task, capture_left_list_command)));
  table.add(command<CaptureLeftPutBackArgs, void>("capture_left_put_back", Mode::task, capture_left_put_back_command));
  table.add(ipc::quick(
      command<CaptureLeftDismissArgs, void>("capture_left_dismiss", Mode::task, capture_left_dismiss_command)));
  table.add(command<NoArgs, PatternsReport>("query_patterns", Mode::task, query_patterns_command));
  table.add(command<NoArgs, void>("query_patterns_clear", Mode::task, query_patterns_clear_command));
}

}  // namespace mg::analysis
