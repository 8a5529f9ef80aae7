#pragma once
// Wall-clock and monotonic time.
//
// Epoch times shown to users and stored in files come from the system clock;
// durations and deadlines always from the steady clock, which never jumps.

#include <chrono>
#include <cstdint>

namespace mg {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// Milliseconds since 1970-01-01T00:00:00Z (UTC), from the system clock.
inline std::int64_t now_epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

}  // namespace mg
