/*
 * Holds the lookup table of events by name and describes three payloads: their JSON fields and a
 * sample value of each. The reply_spec and json_sample overloads are picked by their type_identity
 * tag, which carries no data. Each spec is a local static, built on first use and then handed out
 * by reference.
 */
#include "ipc/events.hpp"

#include <stdexcept>

namespace mg::ipc {
void EventTable::add(Event event) {
  std::string name(event.name);
  // Checked first because emplace would silently keep the earlier entry and drop this one.
  if (events_.contains(name)) throw std::logic_error("event declared twice: " + name);
  events_.emplace(std::move(name), std::move(event));
}

const Event* EventTable::find(std::string_view name) const {
  auto it = events_.find(name);
  return it == events_.end() ? nullptr : &it->second;
}

// The pointers lead into the table, so they must not outlive it.
std::vector<const Event*> EventTable::events() const {
  std::vector<const Event*> out;
  out.reserve(events_.size());
  for (const auto& [name, event] : events_) out.push_back(&event);
  return out;
}

// A second call on the same table throws at its first add.
void register_shared_events(EventTable& table) {
  table.add(event<JobProgress>());
  table.add(event<CaptureRestored>());
  table.add(event<CaptureLeft>());
}

const ReplySpec<JobProgress>& reply_spec(std::type_identity<JobProgress>) {
  using namespace replies;
  using P = JobProgress;
  // The waiting member is a plain optional string, so the compiler won't notice a new word missing
  // from the list here.
  static const ReplySpec<P> spec{
      "JobProgress",
      {field("jobId", &P::job_id), field("processed", &P::processed),
       field("total", &P::total, "Expected units; null when the job does not know."), field("failed", &P::failed),
       field("waiting", &P::waiting, shape::nullable(shape::texts({"turn", "fence"})),
             "What the job waits for before it goes on; null while it works.")}};
  return spec;
}

// Filled by position: 40 of 120 processed, 2 failed, waiting for nothing. Swapping processed and
// failed in the struct would still compile.
JobProgress json_sample(std::type_identity<JobProgress>) { return {"job-1", 40, 120, 2, std::nullopt}; }

const ReplySpec<CaptureRestored>& reply_spec(std::type_identity<CaptureRestored>) {
  using namespace replies;
  using C = CaptureRestored;
  static const ReplySpec<C> spec{
      "CaptureRestored",
      {field("connId", &C::conn_id), field("server", &C::server, "The server as the capture knew it."),
       field("slowMs", &C::slow_ms), field("sampleRate", &C::sample_rate)}};
  return spec;
}

CaptureRestored json_sample(std::type_identity<CaptureRestored>) { return {"c1", "db1:27017", 100, 1}; }

const ReplySpec<CaptureLeft>& reply_spec(std::type_identity<CaptureLeft>) {
  using namespace replies;
  static const ReplySpec<CaptureLeft> spec{
      "CaptureLeft", {field("count", &CaptureLeft::count, "How many captures cut short are left.")}};
  return spec;
}

CaptureLeft json_sample(std::type_identity<CaptureLeft>) { return {1}; }

}  // namespace mg::ipc
