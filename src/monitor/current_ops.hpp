#pragma once
// The operations running on a server, as the performance view lists them,
// and killing one of them.
//
// Thread-safety: pure functions, and server calls that lease one connection
// each; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "bson/value.hpp"
#include "core/error.hpp"
#include "ipc/shape.hpp"
#include "mongo/client.hpp"

namespace mg::monitor {

// Commands of the monitor itself, never listed as running or slow
// operations (matched exactly, case-sensitively).
inline constexpr std::string_view kMonitorExcludedCommands[] = {"currentOp", "serverStatus", "top",
                                                                "hello",     "isMaster",     "ismaster"};
bool is_monitor_command_name(std::string_view name);

// One running operation.
struct CurrentOp {
  mg::Json opid;  // relaxed Extended JSON; null when absent
  std::string op;
  std::string ns;
  double secs_running = 0;
  double microsecs_running = 0;
  std::string client;
  std::string app_name;
  std::string desc;
  std::string plan_summary;
  bool waiting_for_lock = false;
  mg::Json raw;  // the whole entry, relaxed Extended JSON
};

// How a summary keeps the whole entry: as a tree, or as its JSON text in a
// raw part (ipc::raw_json) that is written out as it stands — for summaries
// that are only sent, such as the sampler's ticks.
enum class RawEntry { tree, text };

// {"opid", "op", "ns", "secsRunning", "microsecsRunning", "client",
// "appName", "desc", "planSummary", "waitingForLock", "raw"}.
mg::Json to_json(const CurrentOp& op);
mg::Json to_json(CurrentOp&& op);
inline void to_json(mg::Json& out, const CurrentOp& op) { out = to_json(op); }
ipc::shape::RecordShape json_shape(std::type_identity<CurrentOp>);
CurrentOp json_sample(std::type_identity<CurrentOp>);
// Appends the record's JSON text, byte for byte what writing to_json(op) as
// an event gives, written straight from the operation.
void write_current_op_json(std::string& out, const CurrentOp& op);
// The text writer ipc::written finds.
inline void write_json_text(std::string& out, const CurrentOp& op) { write_current_op_json(out, op); }

enum class IncludeIdle { no, yes };
enum class IncludeAll { no, yes };

// Whether an entry of "inprog" is listed: with IncludeAll::yes always;
// otherwise not when its "desc" is a text that does not begin with "conn"
// (internal threads), nor when its "command" holds a monitor command.
bool keep_current_op(IncludeAll include_all, bson::DocumentView entry);
CurrentOp summarize_current_op(bson::DocumentView entry, RawEntry raw = RawEntry::tree);

// The kept entries of a currentOp reply, longest-running first (stable), at
// most 25.
std::vector<CurrentOp> summarize_current_ops(bson::DocumentView reply, IncludeAll include_all,
                                             RawEntry raw = RawEntry::tree);

// {"currentOp": 1}, with "active": true unless idle operations are wanted.
bson::Document current_op_command(IncludeIdle include_idle);

// Runs currentOp on "admin" and summarises the reply.
// Errors: "conn.notConnected" once the client is shut down; the driver's.
Result<std::vector<CurrentOp>> metrics_current_op(mongo::Client& client, IncludeIdle include_idle,
                                                  IncludeAll include_all, RawEntry raw = RawEntry::tree);

// The operation id the interface sends back, as the server expects it: a
// JSON integer within the signed 64-bit range as Int64, a text as a text,
// any other value through the Extended JSON reader (an {"$numberLong": …}
// object, for instance).
// Error: "other" for a number that is not such an integer (fractional,
// exponent form, out of range) — it would otherwise name a different
// operation — and for a value the Extended JSON reader refuses.
Result<bson::Value> opid_to_bson(const mg::Json& opid);

// {"killOp": 1, "op": <opid>} on "admin"; the reply is not read.
// Errors: the driver's.
Status kill_operation(mongo::Client& client, const bson::Value& opid);

}  // namespace mg::monitor
