#pragma once
// TimerQueue: callbacks run at their deadlines, all of them by one thread.
//
// For many waits that each end at a time of their own (approvals that wait
// for the user, say), where a thread per wait would cost a thread for every
// one of them. Deadlines are kept on a Clock, so a test steps the time past
// them. The thread starts with the first callback and sleeps on the clock
// only while a callback is pending.
//
// Callbacks run on the queue's thread, one at a time, in deadline order;
// they must be quick and must not wait (hand longer work to a pool). A
// callback may add or cancel others.
//
// Thread safety: every member may be called from any thread, callbacks
// included, except the destructor, which must not run on the queue's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/mutex.hpp"
#include "core/owned_thread.hpp"

namespace mg {

class TimerQueue {
 public:
  using Callback = std::move_only_function<void()>;
  // Names one pending callback.
  struct Handle {
    Deadline when{};
    std::uint64_t id = 0;
  };

  TimerQueue(std::shared_ptr<const Clock> clock, std::string thread_name);
  // Drops the pending callbacks unrun and joins the thread.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  const Clock& clock() const { return *clock_; }
  // The clock itself, for work the queue paces that keeps it beyond a
  // callback (a sampler's stamps).
  const std::shared_ptr<const Clock>& clock_seam() const { return clock_; }

  // Runs `callback` once `when` has come on the clock. While the system
  // refuses the queue its thread, callbacks wait: each later call tries to
  // start it again.
  Handle at(Deadline when, Callback callback);
  // Removes a callback that has not begun to run; false when it has (or
  // was removed already).
  bool cancel(const Handle& handle);
  // Callbacks waiting for their time.
  std::size_t pending() const;
  // The time of the first of them, if any (for tests: the one the thread
  // sleeps for once it has looked again).
  std::optional<Deadline> next_due() const;

 private:
  void run() MG_EXCLUDES(mutex_);

  const std::shared_ptr<const Clock> clock_;
  const std::string thread_name_;
  mutable Mutex mutex_;
  CondVar changed_;
  std::map<std::pair<Deadline, std::uint64_t>, Callback> callbacks_ MG_GUARDED_BY(mutex_);
  std::uint64_t next_id_ MG_GUARDED_BY(mutex_) = 0;
  // Ends the thread's sleep on the clock: a sooner callback came, or stop.
  CancelToken wake_ MG_GUARDED_BY(mutex_);
  bool stopping_ MG_GUARDED_BY(mutex_) = false;
  OwnedThread thread_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg
