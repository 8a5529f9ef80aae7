#pragma once
// The events of the back end: each payload type names its event beside it
// (`event_name`), the subsystem that emits it declares it in the program's
// EventTable as it declares its commands, and `emit` sends a payload under
// its name. A payload type names exactly one event, so an event can never be
// emitted with a payload of another shape.
//
// Adding an event: the steps are in src/README.md ("Adding an event").
//
//   ipc::emit(app, ipc::JobProgress{job_id, processed, total, failed});
//
// Thread-safe as EventSink is: any thread may emit. An event that reaches no
// page is dropped.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

using replies::to_json;

// Each payload names its event beside it, found by argument-dependent lookup
// in the payload's namespace:
//   constexpr std::string_view event_name(std::type_identity<JobProgress>) { return "job-progress"; }
constexpr std::string_view event_name(std::type_identity<JobProgress>) { return "job-progress"; }
constexpr std::string_view event_name(std::type_identity<CaptureRestored>) { return "capture-restored"; }
constexpr std::string_view event_name(std::type_identity<CaptureLeft>) { return "capture-left"; }

// A payload: a type that names its event and has a JSON type (a record with
// its member table and sample, or a value with its json_type).
template <class P>
concept EventPayload = requires {
  { event_name(std::type_identity<P>{}) } -> std::convertible_to<std::string_view>;
}
&&(shape::Described<P> || shape::Typed<P>);

// The name of the event that carries `Payload`.
template <EventPayload Payload>
constexpr std::string_view event_name() {
  return event_name(std::type_identity<Payload>{});
}

// One declared event: its name on the wire and its payload's type.
struct Event {
  std::string_view name;
  shape::Type payload;
};
template <EventPayload Payload>
Event event() {
  return Event{event_name<Payload>(), shape::of<Payload>()};
}

// Every event of the program, declared by the subsystems that emit them,
// each in its commands.cpp beside its command rows:
//
//   void register_monitor_events(ipc::EventTable& table) { table.add(ipc::event<PerfTick>()); }
//
// app/command_registry.cpp gathers them once (app::declared_events()); the
// surface listing prints them and the test harness holds every emitted
// payload to its row.
class EventTable {
 public:
  // A name added twice is a programming error: throws std::logic_error.
  void add(Event event);
  // The event of exactly this name, or null.
  const Event* find(std::string_view name) const;
  // Every event, in byte order of the names.
  std::vector<const Event*> events() const;
  std::size_t size() const { return events_.size(); }

 private:
  std::map<std::string, Event, std::less<>> events_;
};

// The events declared here, which more than one subsystem emits: the jobs'
// progress (every job runner) and the left captures' (the connections and
// the analysis).
void register_shared_events(EventTable& table);

// Sends `payload` to every page listening to its event. A payload passed as
// an rvalue is moved into its JSON form where its type allows.
template <class Payload>
requires EventPayload<std::remove_cvref_t<Payload>>
void emit(EventSink& sink, Payload&& payload) {
  sink.emit(event_name<std::remove_cvref_t<Payload>>(), mg::Json(std::forward<Payload>(payload)));
}
template <class Payload>
requires EventPayload<std::remove_cvref_t<Payload>>
void emit(const AppHandle& app, Payload&& payload) { emit(app.events(), std::forward<Payload>(payload)); }

}  // namespace mg::ipc
