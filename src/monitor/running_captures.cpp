#include "monitor/running_captures.hpp"

#include <algorithm>
#include <cmath>

namespace mg::monitor::detail {
namespace {

// A sample rate read back may differ from the one sent by a rounding of
// its text form, never by a step.
constexpr double kMarkTolerance = 2.5e-16;

}  // namespace

bool holds_mark(const ProfilerReading& current, const std::vector<double>& marks) {
  if (current.slow_ms && *current.slow_ms != 0.0) return false;
  if (!current.sample_rate || !is_capture_mark(*current.sample_rate)) return false;
  return std::ranges::any_of(marks,
                             [&](double set) { return std::fabs(*current.sample_rate - set) <= kMarkTolerance; });
}

bool holds_any_mark(const ProfilerReading& current) {
  return current.sample_rate && (!current.slow_ms || *current.slow_ms == 0.0) && is_capture_mark(*current.sample_rate);
}

bool holds_any_mark(const PreviousProfilerSettings& settings) {
  return holds_any_mark(ProfilerReading{settings.slow_ms, settings.sample_rate});
}

// Whether a server known by `server` and holding `current` is the one the
// running capture with `marks` and `fingerprint` changed: the mark was set
// moments ago by this copy, and is proof enough unless the fingerprint
// says otherwise.
bool is_under(const ServerName& server, const ProfilerReading& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint) {
  return judge(server, current, marks, fingerprint, Fingerprint::optional) == Verdict::mine;
}

void keep_last_marks(std::vector<double>& marks) {
  if (marks.size() > kMaxJournalMarks) marks.erase(marks.begin(), marks.end() - kMaxJournalMarks);
}

ServerLocks::Held ServerLocks::lock(const ServerName& server) {
  Key key;
  {
    MutexLock guard(mutex_);
    std::erase_if(slots_, [](const Slot& slot) { return slot.mutex.use_count() == 1; });
    auto slot = std::ranges::find_if(slots_, [&](const Slot& held) {
      switch (same_process(held.server.fingerprint, server.fingerprint)) {
        case SameProcess::yes:
          return true;
        case SameProcess::no:
          return false;
        case SameProcess::unknown:
          break;
      }
      // Nothing tells them apart but where they are reached: a name two
      // servers may share is no evidence of one server.
      return !server.address.empty() && held.server.address == server.address;
    });
    if (slot == slots_.end()) slot = slots_.insert(slots_.end(), Slot{server, std::make_shared<std::mutex>()});
    key = slot->mutex;
  }
  return lock(std::move(key));
}

}  // namespace mg::monitor::detail
