/*
 * Reports a job's progress as events and ties its registration and its place to one object's
 * lifetime.
 */
#include "state/job_runner.hpp"

#include "ipc/events.hpp"

namespace mg::state {

void Job::progress(std::uint64_t processed, std::optional<std::uint64_t> total, std::uint64_t failed) const {
  ipc::emit(events_, ipc::JobProgress{id_, processed, total, failed, std::nullopt});
}

void Job::waiting(std::string_view reason, std::uint64_t processed, std::optional<std::uint64_t> total,
                  std::uint64_t failed) const {
  ipc::emit(events_, ipc::JobProgress{id_, processed, total, failed, std::string(reason)});
}

AppError job_cancelled() { return AppError("job.cancelled"); }

namespace detail {

// The member order matters: take_ comes last because waiting for a place uses job_'s token and
// reports through job_.
JobRegistration::JobRegistration(AppState& state, std::string_view job_id, ipc::EventSink& events)
    : state_(state),
      job_(std::string(job_id), register_job(state, job_id), events),
      take_(state_.job_slots.take(job_.token(), [this] { job_.waiting("turn"); })) {}

JobRegistration::~JobRegistration() {
  // A cancelled or refused take never raised the count, so giving back then would free a place
  // another job holds.
  if (take_ == JobSlots::Take::placed) state_.job_slots.give_back();
  finish_job(state_, job_.id(), job_.token());
}

}  // namespace detail
}  // namespace mg::state
