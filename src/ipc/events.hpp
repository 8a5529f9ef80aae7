#pragma once
// The events of the back end, declared once: each row of `kEvents` binds an
// event name to the type of its payload, and `emit` sends a payload under the
// name of its row. A payload type has exactly one row, so a payload names its
// event and an event can never be emitted with a payload of another shape.
//
// Adding an event: a payload record with its `to_json` below, and one row in
// `kEvents`. Nothing else lists event names.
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

// The whole of nlohmann: `emit` converts a payload through its to_json here.
#include <nlohmann/json.hpp>

#include "ipc/app_handle.hpp"
#include "ipc/event_sink.hpp"

namespace mg::ipc {

// Payload of "job-progress": how far one long job has come. What a unit is
// belongs to the job (documents, bytes).
struct JobProgress {
  std::string job_id;
  std::uint64_t processed = 0;
  // Expected number of units; none when the job does not know it.
  std::optional<std::uint64_t> total;
  std::uint64_t failed = 0;
};
// {"jobId", "processed", "total", "failed"}; "total" is always written, null
// when unknown.
void to_json(nlohmann::ordered_json& out, const JobProgress& progress);

// One row of the table: the name on the wire of the event whose payload is
// `Payload`.
template <class Payload>
struct EventRow {
  std::string_view name;
};

// The table.
inline constexpr std::tuple kEvents{
    EventRow<JobProgress>{"job-progress"},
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

// Sends `payload` to every page listening to its event.
template <class Payload>
void emit(EventSink& sink, const Payload& payload) {
  sink.emit(event_name<Payload>(), nlohmann::ordered_json(payload));
}
template <class Payload>
void emit(const AppHandle& app, const Payload& payload) {
  emit(app.events(), payload);
}

}  // namespace mg::ipc
