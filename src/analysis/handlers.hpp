#pragma once
// The handlers of the analysis commands, one per row of analysis/commands.cpp,
// each defined in the file of its topic with its argument record. They take
// the managed state "state" (state::AppState) and block their worker thread
// while servers answer.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

#include "analysis/index_many.hpp"
#include "analysis/pattern_capture.hpp"
#include "analysis/patterns_report.hpp"
#include "analysis/plan_analysis.hpp"
#include "analysis/slow_op_analysis.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"

namespace mg::analysis {

// {connId, ns, command, stats}: analyze_slow_op.
struct AnalyzeSlowOpArgs {
  std::string conn_id;
  std::string ns;
  mg::Json command;  // any JSON value, null included
  LoggedStats stats;
};
// {targets, coll, keys, name}: create_index_many.
struct CreateIndexManyArgs {
  std::vector<IndexTarget> targets;
  std::string coll;
  std::string keys;
  std::string name;
};
// {connId, seconds, sampleRate}: pattern_capture_start.
struct PatternCaptureStartArgs {
  std::string conn_id;
  std::uint64_t seconds = 0;
  double sample_rate = 0;
};
// {connId}: pattern_capture_stop.
struct PatternCaptureStopArgs {
  std::string conn_id;
};
// {id, connId}: capture_left_put_back.
struct CaptureLeftPutBackArgs {
  std::string id;
  std::string conn_id;
};
// {id}: capture_left_dismiss.
struct CaptureLeftDismissArgs {
  std::string id;
};
// slow_op_analysis.cpp
const ipc::record::RecordSpec<AnalyzeSlowOpArgs>& record_spec(std::type_identity<AnalyzeSlowOpArgs>);
// index_many.cpp
const ipc::record::RecordSpec<CreateIndexManyArgs>& record_spec(std::type_identity<CreateIndexManyArgs>);
// pattern_capture.cpp
const ipc::record::RecordSpec<PatternCaptureStartArgs>& record_spec(std::type_identity<PatternCaptureStartArgs>);
const ipc::record::RecordSpec<PatternCaptureStopArgs>& record_spec(std::type_identity<PatternCaptureStopArgs>);
const ipc::record::RecordSpec<CaptureLeftPutBackArgs>& record_spec(std::type_identity<CaptureLeftPutBackArgs>);
const ipc::record::RecordSpec<CaptureLeftDismissArgs>& record_spec(std::type_identity<CaptureLeftDismissArgs>);

// slow_op_analysis.cpp
ipc::Answer<Analysis> analyze_slow_op_command(ipc::Invocation& in, const AnalyzeSlowOpArgs& args);
// index_many.cpp
ipc::Answer<std::vector<IndexTargetResult>> create_index_many_command(ipc::Invocation& in,
                                                                      const CreateIndexManyArgs& args);
// pattern_capture.cpp
ipc::Answer<CaptureInfo> pattern_capture_start_command(ipc::Invocation& in, const PatternCaptureStartArgs& args);
ipc::Answer<void> pattern_capture_stop_command(ipc::Invocation& in, const PatternCaptureStopArgs& args);
ipc::Answer<std::vector<LeftCapture>> capture_left_list_command(ipc::Invocation& in);
ipc::Answer<void> capture_left_put_back_command(ipc::Invocation& in, const CaptureLeftPutBackArgs& args);
ipc::Answer<void> capture_left_dismiss_command(ipc::Invocation& in, const CaptureLeftDismissArgs& args);
// patterns_report.cpp
ipc::Answer<PatternsReport> query_patterns_command(ipc::Invocation& in);
ipc::Answer<void> query_patterns_clear_command(ipc::Invocation& in);

}  // namespace mg::analysis
