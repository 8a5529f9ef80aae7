#pragma once
// The events of the back end, declared once: each row of `kEvents` binds an
// event name to the type of its payload, and `emit` sends a payload under the
// name of its row. A payload type has exactly one row, so a payload names its
// event and an event can never be emitted with a payload of another shape.
//
// Adding an event: the steps are in src/README.md ("Adding an event").
//
//   ipc::emit(app, ipc::JobProgress{job_id, processed, total, failed});
//
// Thread-safe as EventSink is: any thread may emit. An event that reaches no
// page is dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The whole of nlohmann: `emit` converts a payload through its to_json here.
#include "core/json.hpp"

#include "ipc/app_handle.hpp"
#include "ipc/event_sink.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::ipc {

// Payload of "job-progress": how far one long job has come. What a unit is
// belongs to the job (documents, bytes).
struct JobProgress {
  std::string job_id;
  std::uint64_t processed = 0;
  // Expected number of units; none when the job does not know it.
  std::optional<std::uint64_t> total;
  std::uint64_t failed = 0;
  // What the job waits for before it can go on: "turn" (other jobs hold
  // every place), "fence" (a cancelled job's last batches into the same
  // collection); none while it works.
  std::optional<std::string> waiting;
};
// {"jobId", "processed", "total", "failed", "waiting"}; "total" is always
// written, null when unknown; "waiting" likewise.
const ReplySpec<JobProgress>& reply_spec(std::type_identity<JobProgress>);
JobProgress json_sample(std::type_identity<JobProgress>);

// Payload of "perf-tick": one sampling cycle of a monitored connection. The
// records are built by the monitoring subsystem; each member holds its JSON
// form (null where the field is null).
struct PerfTick {
  std::string conn_id;
  mg::Json header;                    // PerfHeader, or null when serverStatus failed
  mg::Json sample;                    // PerfSample, or null
  mg::Json hot;                       // array of HotCollection, or null
  mg::Json ops = mg::Json::array();   // array of CurrentOp
  mg::Json slow = mg::Json::array();  // array of SlowOp
  mg::Json error;                     // AppError object, or null
};
// {"connId", "header", "sample", "hot", "ops", "slow", "error"}. The
// second form moves the members, so a tick is emitted without a copy.
void to_json(mg::Json& out, const PerfTick& tick);
void to_json(mg::Json& out, PerfTick&& tick);
// The tick's shape and sample name the monitor's records: they are defined
// beside them (monitor/sampler.cpp), and only the surface listing asks.
shape::RecordShape json_shape(std::type_identity<PerfTick>);
PerfTick json_sample(std::type_identity<PerfTick>);

// Payload of "agent-approval": a tool call of the MCP endpoint waits for the
// user's consent; `item` is the call's ToolItem in its JSON form.
struct ApprovalRequest {
  std::string request_id;
  mg::Json item;
  // The whole call the user is asked about (tool, connection, database,
  // collection, arguments); null: not sent.
  mg::Json call = nullptr;
};
// {"requestId", "item"}, then "call" when there is one. The table and the
// sample are beside the records they hold (ai/tool_calls.cpp).
const ReplySpec<ApprovalRequest>& reply_spec(std::type_identity<ApprovalRequest>);
ApprovalRequest json_sample(std::type_identity<ApprovalRequest>);

// Payload of "mcp-status": the MCP endpoint's state after a start, a stop or
// a failure; `status` is {enabled, port, token, running, error} as the
// settings view reports it.
struct McpStatusChange {
  mg::Json status;
};
// The status object itself, whose type is the status record's (defined
// beside it, ai/ai_state.cpp).
void to_json(mg::Json& out, const McpStatusChange& change);
shape::Type json_type(std::type_identity<McpStatusChange>);

// Payload of "agent-activity": a tool call of the MCP endpoint changed state;
// `item` is its ToolItem in its JSON form.
struct AgentActivity {
  mg::Json item;
};
// {"item"}; the table and the sample are beside the record it holds
// (ai/tool_calls.cpp).
const ReplySpec<AgentActivity>& reply_spec(std::type_identity<AgentActivity>);
AgentActivity json_sample(std::type_identity<AgentActivity>);

// Payload of "capture-restored": profiler settings that a query-pattern
// capture cut short (a crash, or its connection closed while the server was
// away) left on a server were put back through connection `conn_id`,
// without the user asking, or at the user's word on a left capture.
struct CaptureRestored {
  std::string conn_id;
  std::string server;  // the server as the capture knew it
  double slow_ms = 0;
  double sample_rate = 0;
};
const ReplySpec<CaptureRestored>& reply_spec(std::type_identity<CaptureRestored>);
CaptureRestored json_sample(std::type_identity<CaptureRestored>);

// Payload of "capture-left": the captures cut short whose settings may still
// be on their servers changed; `count` of them are left (the list comes
// from the command capture_left_list).
struct CaptureLeft {
  std::size_t count = 0;
};
const ReplySpec<CaptureLeft>& reply_spec(std::type_identity<CaptureLeft>);
CaptureLeft json_sample(std::type_identity<CaptureLeft>);

// Payload of "fence-wait": a writer began (or, `ended` set, ended) its wait
// for the fence of a cancelled job's last batches into `db`.`coll` (all of
// `db` when `coll` is empty); `what` names that job, `documents` how many
// of its documents may still land. The command fence_wait_cancel takes
// `wait_id`.
struct FenceWait {
  std::string wait_id;
  std::string db;
  std::string coll;
  std::string what;
  std::uint64_t documents = 0;
  std::string writer;
  bool ended = false;
};
// The table and the sample are beside the waits (transfer/fence_waits.cpp).
const ReplySpec<FenceWait>& reply_spec(std::type_identity<FenceWait>);
FenceWait json_sample(std::type_identity<FenceWait>);

using replies::to_json;

// One row of the table: the name on the wire of the event whose payload is
// `Payload`.
template <class Payload>
struct EventRow {
  std::string_view name;
};

// The table.
inline constexpr std::tuple kEvents{
    EventRow<JobProgress>{"job-progress"},       EventRow<PerfTick>{"perf-tick"},
    EventRow<ApprovalRequest>{"agent-approval"}, EventRow<McpStatusChange>{"mcp-status"},
    EventRow<AgentActivity>{"agent-activity"},   EventRow<CaptureRestored>{"capture-restored"},
    EventRow<CaptureLeft>{"capture-left"},       EventRow<FenceWait>{"fence-wait"},
};

// The name of the event that carries `Payload`. Fails to compile for a type
// without a row (or with two).
template <class Payload>
constexpr std::string_view event_name() {
  return std::get<EventRow<Payload>>(kEvents).name;
}

// Every declared event name, in table order (for the command and event
// surface listing).
std::span<const std::string_view> declared_events();
// The payload type of each, in table order; none for a payload without a
// declared shape. Inline: a payload's shape may be defined in the subsystem
// of its records, which the surface listing links and ipc does not.
inline std::vector<std::optional<shape::Type>> declared_event_payloads() {
  return std::apply(
      []<class... P>(const EventRow<P>&...) {
        return std::vector<std::optional<shape::Type>>{[] -> std::optional<shape::Type> {
          if constexpr (shape::Described<P> || shape::Typed<P>) {
            return shape::of<P>();
          } else {
            return std::nullopt;
          }
        }()...};
      },
      kEvents);
}

// Sends `payload` to every page listening to its event. A payload passed as
// an rvalue is moved into its JSON form where its type allows.
template <class Payload>
void emit(EventSink& sink, Payload&& payload) {
  sink.emit(event_name<std::remove_cvref_t<Payload>>(), mg::Json(std::forward<Payload>(payload)));
}
template <class Payload>
void emit(const AppHandle& app, Payload&& payload) {
  emit(app.events(), std::forward<Payload>(payload));
}

}  // namespace mg::ipc
