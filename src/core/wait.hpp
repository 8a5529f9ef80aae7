#pragma once
// Waits that end early when a token is cancelled.
//
// Every wait here takes a CancelToken and a deadline on the steady clock and
// says how it ended. Condition variables must be std::condition_variable_any
// or CondVarAny (core/mutex.hpp), the kinds that a cancellation can wake.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/mutex.hpp"

namespace mg {

enum class WaitResult {
  ready,      // the awaited condition holds (for a sleep: the full time passed)
  cancelled,  // the token was cancelled first
  timed_out,  // the deadline passed first
};

// Waits on `cv` until `pred()` holds, the token is cancelled or the deadline
// passes. `lock` must hold the mutex that guards what `pred` reads. The
// condition is checked first, so a true condition is `ready` even when the
// token is already cancelled.
template <class Lock, class Pred>
WaitResult wait_until(std::condition_variable_any& cv, Lock& lock, const std::stop_token& stop, Deadline deadline,
                      Pred pred) {
  if (pred()) return WaitResult::ready;
  bool ok = deadline == no_deadline() ? cv.wait(lock, stop, pred) : cv.wait_until(lock, stop, deadline, pred);
  if (ok) return WaitResult::ready;
  return stop.stop_requested() ? WaitResult::cancelled : WaitResult::timed_out;
}

template <class Lock, class Pred>
WaitResult wait_until(std::condition_variable_any& cv, Lock& lock, const CancelToken& token, Deadline deadline,
                      Pred pred) {
  return wait_until(cv, lock, token.stop_token(), deadline, std::move(pred));
}

// As above, on a CondVarAny whose `mutex` the caller holds (core/mutex.hpp);
// `pred` is annotated MG_REQUIRES of that mutex when it reads guarded members.
// Outside the analysis for the reason CondVar gives.
template <class Pred>
WaitResult wait_until(CondVarAny& cv, Mutex& mutex, const std::stop_token& stop, Deadline deadline, Pred pred)
    MG_REQUIRES(mutex) MG_NO_THREAD_SAFETY_ANALYSIS {
  if (pred()) return WaitResult::ready;
  bool ok = deadline == no_deadline() ? cv.wait(mutex, stop, pred) : cv.wait_until(mutex, stop, deadline, pred);
  if (ok) return WaitResult::ready;
  return stop.stop_requested() ? WaitResult::cancelled : WaitResult::timed_out;
}

template <class Pred>
WaitResult wait_until(CondVarAny& cv, Mutex& mutex, const CancelToken& token, Deadline deadline, Pred pred)
    MG_REQUIRES(mutex) {
  return wait_until(cv, mutex, token.stop_token(), deadline, std::move(pred));
}

// Sleeps until `deadline`; `ready` when it passed, `cancelled` when the token
// was cancelled before (or already was).
WaitResult sleep_until(Deadline deadline, const CancelToken& token);

// Sleeps for `duration`; see sleep_until.
WaitResult sleep_for(std::chrono::milliseconds duration, const CancelToken& token);

// Blocks until the token is cancelled (`cancelled`) or the deadline passes
// (`timed_out`).
WaitResult wait_for_cancel(const CancelToken& token, Deadline deadline = no_deadline());

}  // namespace mg
