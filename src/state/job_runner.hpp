#pragma once
// The one way a long task runs as a job: work under an id chosen by the
// interface, which the interface may cancel by that id and follows through
// "job-progress" events.
//
//   // Checks that must fail before a job exists come first.
//   auto record = state::run_job(state, app.events(), job_id, [&](state::Job& job) -> Result<Summary> {
//     for (const auto& unit : units) {
//       if (job.cancelled()) return fail(state::job_cancelled());
//       ...
//       job.progress(done, units.size());
//     }
//     return summary;
//   });
//   return std::move(record.result);
//
// run_job registers the job's cancellation token under its id in
// `AppState.jobs` (replacing, not cancelling, a job of the same id), takes a
// place among the running jobs (AppState.job_slots: while every place is
// taken the job reports that it waits its turn, "job-progress" with waiting
// "turn", and waits, cancellable), runs the body on the calling thread, and
// gives the place back and removes the registration however the body ends:
// with a value, an error or an exception. A job cancelled while it waits
// runs its body without a place: the body sees the cancel and ends at once.
// A job that finds kMostWaitingJobs waiting already ends at once with
// "job.tooMany", its body never run: each waiting job holds its command's
// thread, and those are shared. `cancel_job` (app_state.hpp)
// cancels the token; the body notices it at its next check or wait and ends
// with job_cancelled().

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "state/app_state.hpp"

namespace mg::ipc {
class EventSink;
}

namespace mg::state {

// What the body of a running job sees. Lives for the run; the body may hand
// references to helpers it calls, not to work that outlives it.
class Job {
 public:
  Job(std::string id, CancelToken token, ipc::EventSink& events)
      : id_(std::move(id)), token_(std::move(token)), events_(events) {}

  const std::string& id() const { return id_; }
  // The token registered under the id; pass it to waits (channels, sleeps,
  // the HTTP client, child processes) so that cancelling wakes them.
  const CancelToken& token() const { return token_; }
  bool cancelled() const { return token_.is_cancelled(); }

  // Emits "job-progress" for this job. The body decides what a unit is and
  // how often to report.
  void progress(std::uint64_t processed, std::optional<std::uint64_t> total, std::uint64_t failed = 0) const;
  // Emits "job-progress" saying what the job waits for ("turn", "fence").
  void waiting(std::string_view reason, std::uint64_t processed = 0, std::optional<std::uint64_t> total = {},
               std::uint64_t failed = 0) const;

 private:
  std::string id_;
  CancelToken token_;
  ipc::EventSink& events_;
};

// How a job ended.
enum class JobEnd { finished, failed, cancelled };

template <class T>
struct JobRecord {
  JobEnd end;
  // The body's value, or its error; an escaped exception becomes "other"
  // with the exception's text as detail.
  Result<T> result;
};

// The error a job ends with when it stops because it was cancelled:
// "job.cancelled", no parameters, no detail.
AppError job_cancelled();

// finished for a value, cancelled for the error "job.cancelled", failed for
// any other error.
template <class T>
JobEnd job_end_of(const Result<T>& result) {
  if (result) return JobEnd::finished;
  return result.error().code() == "job.cancelled" ? JobEnd::cancelled : JobEnd::failed;
}

namespace detail {
// Registers on construction and takes a place; gives the place back and
// removes the registration on destruction (only while the entry still holds
// this job's token).
class JobRegistration {
 public:
  JobRegistration(AppState& state, std::string_view job_id, ipc::EventSink& events);
  ~JobRegistration();
  JobRegistration(const JobRegistration&) = delete;
  JobRegistration& operator=(const JobRegistration&) = delete;
  Job& job() { return job_; }
  // No place was left to wait for.
  bool refused() const { return take_ == JobSlots::Take::refused; }

 private:
  AppState& state_;
  Job job_;
  JobSlots::Take take_;
};
}  // namespace detail

// Runs `body(Job&) -> Result<T>` as the job `job_id` and returns how it
// ended. The registration is gone when run_job returns.
template <class Body>
requires std::invocable<Body&, Job&>
auto run_job(AppState& state, ipc::EventSink& events, std::string_view job_id, Body&& body)
    -> JobRecord<typename std::invoke_result_t<Body&, Job&>::value_type> {
  using T = typename std::invoke_result_t<Body&, Job&>::value_type;
  detail::JobRegistration registration(state, job_id, events);
  if (registration.refused()) return JobRecord<T>{JobEnd::failed, std::unexpected(AppError("job.tooMany"))};
  try {
    Result<T> result = std::invoke(body, registration.job());
    JobEnd end = job_end_of(result);
    return JobRecord<T>{end, std::move(result)};
  } catch (...) {
    return JobRecord<T>{JobEnd::failed, std::unexpected(app_error_from_current_exception())};
  }
}

}  // namespace mg::state
