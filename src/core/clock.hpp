#pragma once
// Wall-clock and monotonic time.
//
// Epoch times shown to users and stored in files are wall-clock time;
// durations and deadlines always steady time, which never jumps.
//
// Clock: both, and the waits on steady time, as a seam. Code whose limits or
// pace depend on time passing (a server's deadlines, a sampler's interval,
// the bounds of left work) or that stamps what it records with the time of
// day takes a Clock; the program runs on real_clock(), and a test hands in a
// ManualClock and steps it instead of sleeping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/cancel.hpp"
#include "core/mutex.hpp"

namespace mg {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

inline Deadline steady_now() { return SteadyClock::now(); }

// The point `timeout` from now on the steady clock.
template <class Rep, class Period>
Deadline deadline_after(std::chrono::duration<Rep, Period> timeout) {
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
}

// A deadline that never comes.
inline constexpr Deadline no_deadline() { return Deadline::max(); }

// Floating-point milliseconds elapsed since `since` on the steady clock
// (the form of every elapsedMs and durationMs field).
inline double elapsed_ms(Deadline since) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

// Milliseconds left until `deadline`, zero when it has passed.
inline std::chrono::milliseconds remaining(Deadline deadline) {
  auto now = SteadyClock::now();
  if (deadline <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// A source of steady time. Every member may be called from any thread.
class Clock {
 public:
  // Called after each step of a manual clock; must be quick and must not
  // call back into the clock.
  using Listener = std::function<void()>;
  // Keeps a listener registered while it is held.
  using Subscription = std::shared_ptr<const void>;

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  virtual Deadline now() const = 0;
  // Milliseconds since 1970-01-01T00:00:00Z (UTC): the time of day, for the
  // stamps shown to users and stored in files. It may jump on the real
  // clock (the system's time is set); never use it for a duration.
  virtual std::int64_t epoch_ms() const = 0;
  // Blocks until `deadline` on this clock: true when it came, false when the
  // token was cancelled first (or already was).
  virtual bool sleep_until(Deadline deadline, const CancelToken& token) const = 0;
  // Registers `listener` for the steps of a clock that moves by steps rather
  // than with real time, so that timers kept on the real clock (an I/O
  // loop's) look again; the real clock never calls it.
  virtual Subscription on_step(const Listener& listener) const;

  bool sleep_for(SteadyClock::duration duration, const CancelToken& token) const {
    return sleep_until(now() + duration, token);
  }
  // Time left until `deadline`, zero when it has passed; as a wait on the
  // real clock: a manual clock's timers look again on each step.
  SteadyClock::duration until(Deadline deadline) const {
    auto at = now();
    return deadline <= at ? SteadyClock::duration::zero() : deadline - at;
  }
};

// The steady clock of the machine; lives as long as the program.
const std::shared_ptr<const Clock>& real_clock();

// A clock that stands still until advanced: for tests, which step the time
// past a deadline or an interval instead of waiting for it. Its time of day
// moves with its steady time.
class ManualClock final : public Clock {
 public:
  // Starts at the real steady time and the real time of day of its
  // creation.
  ManualClock();

  Deadline now() const override;
  std::int64_t epoch_ms() const override;
  bool sleep_until(Deadline deadline, const CancelToken& token) const override;
  Subscription on_step(const Listener& listener) const override;

  // Moves the time forward by `step`, wakes the sleepers whose time came,
  // then tells the listeners.
  void advance(SteadyClock::duration step);
  // Threads blocked in sleep_until whose time has not come. A sleeper the
  // last step woke counts no more, even before its thread has run.
  std::size_t sleepers() const;
  // Blocks until exactly `count` threads sleep (as sleepers() counts them),
  // for at most `limit` of real time: true when they do. A test waits with
  // it for the code under test to reach its wait before it steps the time;
  // the limit is a bound for a broken build, never a pace.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The earliest time a sleeper waits for, or none.
  std::optional<Deadline> next_wake() const;

 private:
  struct Shared {
    mutable Mutex mutex;
    CondVarAny moved;
    CondVarAny sleepers_changed;
    // The steady time and the time of day at the clock's creation.
    const Deadline start = SteadyClock::now();
    const std::int64_t start_epoch_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Deadline now MG_GUARDED_BY(mutex) = start;
    std::multiset<Deadline> wakes MG_GUARDED_BY(mutex);  // one per sleeper
    std::map<std::uint64_t, Listener> listeners MG_GUARDED_BY(mutex);
    std::uint64_t next_listener MG_GUARDED_BY(mutex) = 0;

    // The sleepers whose time has not come.
    std::size_t waiting() const MG_REQUIRES(mutex) {
      return static_cast<std::size_t>(std::distance(wakes.upper_bound(now), wakes.end()));
    }
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace mg
