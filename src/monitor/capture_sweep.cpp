// The sweep of what captures left: the open connections are tried again
// and again, off the callers' threads, until every entry with evidence is
// back on its server or gone.

#include <algorithm>
#include <utility>

#include "mongo/cancel_scope.hpp"
#include "monitor/capture_journal.hpp"
#include "monitor/running_captures.hpp"

namespace mg::monitor {
namespace {

using detail::holds_any_mark;
using detail::holds_mark;
using detail::keep_last_marks;
using detail::ServerCaptures;

// How far the pause between two tries of the open connections grows, as a
// multiple of the first: a server that comes back after an outage gets its
// settings back within a few seconds.
constexpr int kSweepPauseGrowth = 4;

}  // namespace

void CaptureJournal::watch(Connections connections, Restored restored, Changed changed,
                           std::shared_ptr<const Clock> clock, std::chrono::milliseconds pause) {
  {
    MutexLock lock(sweep_mutex_);
    connections_ = std::move(connections);
    restored_ = std::move(restored);
    changed_ = std::move(changed);
    clock_ = std::move(clock);
    pause_ = pause;
  }
  sweep_soon();
}

void CaptureJournal::sweep_soon() {
  {
    MutexLock lock(sweep_mutex_);
    ++kick_;
    if (sweeping_ || !connections_ || !clock_) return;
    sweeping_ = true;
  }
  auto started = threads_.start("mg-capture-left", [journal = weak_from_this()] { sweep_loop(journal); });
  if (!started) {
    MutexLock lock(sweep_mutex_);
    sweeping_ = false;
  }
}

void CaptureJournal::sweep_loop(const std::weak_ptr<CaptureJournal>& journal) {
  // The pause grows while nothing changes, so that a record no server will
  // ever match costs little; a new record or connection starts it afresh.
  std::uint64_t seen_generation = 0;
  std::chrono::milliseconds grown{0};
  for (;;) {
    std::shared_ptr<const Clock> clock;
    std::chrono::milliseconds pause{};
    CancelToken stop;
    {
      auto self = journal.lock();
      if (!self || !self->sweep_once(seen_generation, grown, clock, pause)) return;
      stop = self->threads_.token();
    }
    if (!clock->sleep_for(pause, stop)) {
      if (auto self = journal.lock()) {
        MutexLock lock(self->sweep_mutex_);
        self->sweeping_ = false;
      }
      return;
    }
  }
}

bool CaptureJournal::sweep_once(std::uint64_t& seen_generation, std::chrono::milliseconds& grown,
                                std::shared_ptr<const Clock>& clock, std::chrono::milliseconds& pause) {
  const CancelToken stop = threads_.token();
  Connections connections;
  Restored restored;
  {
    MutexLock lock(sweep_mutex_);
    const auto left = left_behind();
    const bool any = std::ranges::any_of(left, [](const auto& entry) { return entry.second.watched(); });
    if (!any || stop.is_cancelled()) {
      sweeping_ = false;
      return false;
    }
    connections = connections_;
    restored = restored_;
    clock = clock_;
    if (kick_ != seen_generation || grown.count() == 0) {
      seen_generation = kick_;
      grown = pause_;
    } else {
      grown = std::min(grown * 2, pause_ * kSweepPauseGrowth);
    }
    pause = grown;
  }
  // One try per connection at a time, each on a thread of its own: a
  // server that does not answer holds up only its own try, and stop()
  // ends it.
  for (auto& [listed_id, listed_client] : connections()) {
    // Named copies: a lambda cannot capture a structured binding.
    std::string conn_id = listed_id;
    auto client = listed_client;
    {
      MutexLock lock(sweep_mutex_);
      if (!trying_.insert(conn_id).second) continue;
    }
    auto started = threads_.start("mg-capture-try", [journal = shared_from_this(), conn_id, client, restored] {
      auto done = restore_left_behind(*client, *journal);
      // Stopped meanwhile: the program is going, and nobody is told.
      if (done && *done && restored && !journal->threads_.token().is_cancelled()) restored(conn_id, **done);
      MutexLock lock(journal->sweep_mutex_);
      journal->trying_.erase(conn_id);
    });
    if (!started) {
      MutexLock lock(sweep_mutex_);
      trying_.erase(conn_id);
    }
  }
  return true;
}

void CaptureJournal::connected(mongo::Client& client, std::function<void(const mongo::ProfilerRestore&)> restored) {
  // Which server this is takes server calls: never on the connecting
  // thread, and not at all when nothing is left to restore.
  if (!any_left_behind()) return;
  (void)threads_.start("mg-capture-left", [journal = shared_from_this(), client = client.shared_from_this(),
                                           restored = std::move(restored)] {
    auto done = restore_left_behind(*client, *journal);
    if (journal->threads_.token().is_cancelled()) return;
    if (done && *done && restored) restored(**done);
    journal->sweep_soon();
  });
}

namespace {

Result<std::optional<mongo::ProfilerRestore>> restore_left_unbounded(mongo::Client& client, CaptureJournal& journal) {
  const ServerName server = TRY(server_identity(client));
  ServerCaptures& captures = journal.captures();
  auto held = captures.locks().lock(server);
  const ProfilerReading current = TRY(read_profiler_settings(client));
  // A capture of this copy runs there: its settings are its own.
  if (captures.holding(server, current)) return std::nullopt;
  for (auto [id, entry] : journal.left_behind()) {
    if (!entry.watched()) continue;
    const SameProcess process = same_process(server.fingerprint, entry.fingerprint);
    if (process == SameProcess::no) continue;
    if (entry.handed) {
      // Handed back to another copy's capture: that copy puts back what it
      // found; once its mark is gone, nothing is left here.
      const bool gone = !holds_mark(current, entry.marks) &&
                        (same_process_id(server.fingerprint, entry.fingerprint) || !holds_any_mark(current));
      if (gone) {
        (void)journal.forget(id);
      } else {
        journal.saw(id, current);
      }
      continue;
    }
    const Verdict verdict = judge(server, current, entry.marks, entry.fingerprint, Fingerprint::required);
    if (verdict == Verdict::mine) {
      TRY(write_profiler_settings(client, entry.previous.slow_ms, entry.previous.sample_rate));
      (void)journal.forget(id);
      return mongo::ProfilerRestore{entry.server, entry.previous.slow_ms, entry.previous.sample_rate};
    }
    if (verdict == Verdict::unknown) continue;
    if (process == SameProcess::yes && holds_any_mark(current)) {
      // Another copy's capture runs over this one: its end gives this mark
      // back, and the entry waits for it.
      if (!std::ranges::any_of(entry.seen, [&](double mark) { return mark == *current.sample_rate; })) {
        entry.seen.push_back(*current.sample_rate);
        keep_last_marks(entry.seen);
        (void)journal.update(id, entry);
      }
      journal.saw(id, current);
      continue;
    }
    // The capture's own server process, holding something else by now:
    // someone changed its settings since, or it never took the capture's.
    if (same_process_id(server.fingerprint, entry.fingerprint)) {
      (void)journal.forget(id);
      continue;
    }
    // Perhaps its server: what it holds is shown with the entry.
    journal.saw(id, current);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<mongo::ProfilerRestore>> restore_left_behind(mongo::Client& client, CaptureJournal& journal) {
  const auto bound = journal.call_bound();
  const mongo::CancelScope scope(bound->token());
  return bound->explain(restore_left_unbounded(client, journal));
}

}  // namespace mg::monitor
