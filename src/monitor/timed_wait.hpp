#pragma once
// Waits that hold no thread: a continuation that runs on the program's
// timer queue at a time of its own, or sooner, once one of some tokens is
// cancelled.
//
// Long-lived work (a sampler between its cycles, a capture for its length,
// a stop waiting for its capture's end, a restore's pause before it tries
// again) waits this way, so that any number of them wait at once: a thread
// is held only while work runs. The continuation runs on the queue's one
// thread and must be quick: it hands server work to a pool.
//
// Thread-safety: wait_on_timers may be called from any thread, the queue's
// own included.

#include <memory>
#include <vector>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/timer_queue.hpp"

namespace mg::monitor {

enum class WaitEnd {
  time,       // the wait's time came
  cancelled,  // one of its tokens was cancelled first
};

// Runs `then` once, on `timers`' thread: at `when` on the queue's clock, or
// as soon as one of `tokens` is cancelled (at once when one already is),
// whichever comes first. Until then the wait holds `then`, and what it
// owns, and no thread. When the queue is gone or going, `then` is dropped
// unrun. What `then` owns must not own the queue.
void wait_on_timers(const std::shared_ptr<TimerQueue>& timers, Deadline when, const std::vector<CancelToken>& tokens,
                    std::move_only_function<void(WaitEnd)> then);

}  // namespace mg::monitor
