#include "core/wait.hpp"

namespace mg {

namespace {

// Waits on a private condition variable that only a cancellation or the
// deadline can end.
bool cancelled_before(Deadline deadline, const CancelToken& token) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  std::stop_token stop = token.stop_token();
  auto never = [] { return false; };
  if (deadline == no_deadline()) {
    cv.wait(lock, stop, never);
  } else {
    // Loop over spurious wake-ups; wait_until checks the clock itself.
    while (!stop.stop_requested() && SteadyClock::now() < deadline) cv.wait_until(lock, stop, deadline, never);
  }
  return stop.stop_requested();
}

}  // namespace

WaitResult sleep_until(Deadline deadline, const CancelToken& token) {
  if (token.is_cancelled()) return WaitResult::cancelled;
  return cancelled_before(deadline, token) ? WaitResult::cancelled : WaitResult::ready;
}

WaitResult sleep_for(std::chrono::milliseconds duration, const CancelToken& token) {
  return sleep_until(deadline_after(duration), token);
}

WaitResult wait_for_cancel(const CancelToken& token, Deadline deadline) {
  if (token.is_cancelled()) return WaitResult::cancelled;
  return cancelled_before(deadline, token) ? WaitResult::cancelled : WaitResult::timed_out;
}

}  // namespace mg
