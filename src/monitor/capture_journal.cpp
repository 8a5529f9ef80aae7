#include "monitor/capture_journal.hpp"

#include <memory>
#include <random>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "mongo/cancel_scope.hpp"
#include "monitor/running_captures.hpp"

namespace mg::monitor {
namespace {

using detail::holds_any_mark;
using detail::holds_mark;
using detail::is_under;
using detail::keep_last_marks;
using detail::ServerCaptures;
using detail::ServerLocks;

// A mark moves the chosen rate by a whole number of steps of 2^-50 (a few
// units of a double's last place near 1), from 2^20 to 2^37 of them: about
// 37 random bits, an offset from 9.3e-10 to 1.2e-4.
constexpr double kMarkStep = 0x1p-50;
constexpr std::uint64_t kFewestMarkSteps = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostMarkSteps = std::uint64_t{1} << 37;

// The journal entry of a running group that has set `marks`.
JournalEntry entry_of_running(const ServerCaptures::Running& running, std::vector<double> marks) {
  JournalEntry entry;
  entry.server = running.server;
  entry.previous = running.previous;
  entry.marks = std::move(marks);
  entry.fingerprint = running.fingerprint;
  entry.at_ms = running.at_ms;
  entry.seen = running.seen;
  return entry;
}

// Whether a failed change may have reached the server all the same (the
// answer was lost, not a refusal).
bool may_have_landed(const AppError& error) {
  const std::string& code = error.code();
  return code == "mongo.network" || code == "mongo.timeout" || code == "mongo";
}

}  // namespace

double capture_mark(double rate) {
  thread_local std::mt19937_64 random{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  std::uniform_int_distribution<std::uint64_t> steps(kFewestMarkSteps, kMostMarkSteps);
  for (;;) {
    const double offset = static_cast<double>(steps(random)) * kMarkStep;
    // Down from the top of the range, up from anywhere else.
    const double mark = rate > 0.5 ? rate - offset : rate + offset;
    if (is_capture_mark(mark)) return mark;
  }
}

Verdict judge(const ServerName& server, const ProfilerReading& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint, Fingerprint require_fingerprint) {
  if (!current.sample_rate) {
    // No mark to see: a slowms other than the capture's says no; else only
    // a capture of this copy that set its mark moments ago may go by the
    // fingerprints not disagreeing, and any other is asked of the user.
    if (current.slow_ms && *current.slow_ms != 0.0) return Verdict::not_mine;
    if (same_process(server.fingerprint, fingerprint) == SameProcess::no) return Verdict::not_mine;
    return require_fingerprint == Fingerprint::required ? Verdict::unknown : Verdict::mine;
  }
  if (!holds_mark(current, marks)) return Verdict::not_mine;
  switch (same_process(server.fingerprint, fingerprint)) {
    case SameProcess::no:
      return Verdict::not_mine;
    case SameProcess::yes:
      return Verdict::mine;
    case SameProcess::unknown:
      // A fingerprint that tells nothing of this server (its processId where
      // the server gives none) is no evidence, whatever it holds itself.
      break;
  }
  return require_fingerprint == Fingerprint::required ? Verdict::unknown : Verdict::mine;
}

CaptureJournal::CaptureJournal(std::filesystem::path path, FileOps& files, const Clock& clock)
    : path_(std::move(path)),
      files_(files),
      stamp_clock_(clock),
      entries_(read_journal_entries(path_, files_)),
      captures_(std::make_unique<detail::ServerCaptures>()) {}

CaptureJournal::~CaptureJournal() = default;

bool CaptureJournal::stop(std::chrono::milliseconds bound) { return threads_.stop(bound); }

void CaptureJournal::bound_calls(const std::shared_ptr<TimerQueue>& timers, std::chrono::milliseconds bound) {
  MutexLock lock(bound_mutex_);
  call_timers_ = timers;
  call_bound_ = bound;
}

std::unique_ptr<CallBound> CaptureJournal::call_bound() const {
  std::shared_ptr<TimerQueue> timers;
  std::chrono::milliseconds bound{};
  {
    MutexLock lock(bound_mutex_);
    timers = call_timers_.lock();
    bound = call_bound_;
  }
  return std::make_unique<CallBound>(timers, bound);
}

Status CaptureJournal::record(const std::string& id, const JournalEntry& entry) {
  std::optional<JournalEntry> before;
  bool owned_before = false;
  {
    MutexLock lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) before = it->second;
    owned_before = owned_.contains(id);
    entries_[id] = entry;
    owned_.insert(id);
    ++generation_;
  }
  if (auto written = write_current(); !written) {
    MutexLock lock(mutex_);
    if (before) {
      entries_[id] = *before;
    } else {
      entries_.erase(id);
    }
    if (!owned_before) owned_.erase(id);
    ++generation_;
    return written;
  }
  if (!owned_before) changed();
  return {};
}

Status CaptureJournal::forget(const std::string& id) {
  bool was_left = false;
  {
    MutexLock lock(mutex_);
    was_left = !owned_.erase(id);
    if (!entries_.erase(id)) return {};
    ++generation_;
  }
  auto written = write_current();
  if (was_left) changed();
  return written;
}

std::vector<std::pair<std::string, JournalEntry>> CaptureJournal::left_behind() const {
  MutexLock lock(mutex_);
  std::vector<std::pair<std::string, JournalEntry>> left;
  for (const auto& [id, entry] : entries_) {
    if (!owned_.contains(id)) left.emplace_back(id, entry);
  }
  return left;
}

bool CaptureJournal::any_left_behind() const {
  MutexLock lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (!owned_.contains(id)) return true;
  }
  return false;
}

void CaptureJournal::release(const std::string& id) {
  {
    MutexLock lock(mutex_);
    if (!owned_.erase(id) || !entries_.contains(id)) return;
  }
  changed();
  sweep_soon();
}

Status CaptureJournal::write_current() {
  MutexLock write_lock(write_mutex_);
  std::uint64_t generation = 0;
  std::string text;
  {
    MutexLock lock(mutex_);
    generation = generation_;
    text = journal_text(entries_);
  }
  // A writer that came later already wrote this state or a newer one.
  if (generation <= written_) return {};
  std::filesystem::path temp = path_;
  temp += ".tmp-" + uuid_v4();
  if (auto written = write_file_atomically(path_, text, temp, files_); !written) {
    (void)files_.unlink(temp.c_str());
    return fail(AppError("other").with_detail(written.error().text()));
  }
  written_ = generation;
  return {};
}

void CaptureJournal::changed() {
  Changed tell;
  {
    MutexLock lock(sweep_mutex_);
    tell = changed_;
  }
  if (tell) tell();
}

void CaptureJournal::hand_back(const std::string& id, const JournalEntry& handed) {
  // One entry says that a server was handed to that capture, however many
  // captures of this copy ran there meanwhile.
  for (const auto& [left_id, left] : left_behind()) {
    if (left.handed && left.marks == handed.marks &&
        same_process(left.fingerprint, handed.fingerprint) != SameProcess::no) {
      (void)forget(id);
      if (handed.now) saw(left_id, *handed.now);
      return;
    }
  }
  (void)record(id, handed);
  release(id);
}

Result<mongo::ProfilerRestore> CaptureJournal::put_back(const std::string& id, mongo::Client& client) {
  std::optional<JournalEntry> entry;
  for (auto& [left_id, left] : left_behind()) {
    if (left_id == id) entry = std::move(left);
  }
  if (!entry) return fail("patterns.noCapture");
  {
    const auto bound = call_bound();
    const mongo::CancelScope scope(bound->token());
    TRY(bound->explain(write_profiler_settings(client, entry->previous.slow_ms, entry->previous.sample_rate)));
  }
  (void)forget(id);
  return mongo::ProfilerRestore{entry->server, entry->previous.slow_ms, entry->previous.sample_rate};
}

void CaptureJournal::saw(const std::string& id, const ProfilerReading& now) {
  {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const bool same =
        it->second.now && it->second.now->slow_ms == now.slow_ms && it->second.now->sample_rate == now.sample_rate;
    it->second.now = now;
    it->second.now_at_ms = stamp_clock_.epoch_ms();
    if (same || owned_.contains(id)) return;
  }
  changed();
}

Status CaptureJournal::update(const std::string& id, const JournalEntry& entry) {
  {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return {};
    it->second = entry;
    ++generation_;
  }
  return write_current();
}

void CaptureJournal::dismiss(const std::string& id) {
  {
    MutexLock lock(mutex_);
    if (owned_.contains(id) || !entries_.contains(id)) return;
  }
  (void)forget(id);
}

namespace {

Result<BegunCapture> begin_capture_unbounded(mongo::Client& client, double sample_rate, CaptureJournal& journal,
                                             const Clock& clock) {
  ServerCaptures& captures = journal.captures();
  const ServerName server = TRY(server_identity(client));
  auto held = captures.locks().lock(server);
  const ProfilerReading current = TRY(read_profiler_settings(client));
  // A server that holds the mark of a running capture is under it, whatever
  // address reached it; any other is a server of its own, whatever it holds.
  const std::optional<std::string> joined = captures.holding(server, current);
  std::optional<ServerCaptures::Running> running;
  if (joined) running = captures.running(*joined);
  std::optional<std::pair<std::string, JournalEntry>> left;
  if (!running) {
    // A capture cut short whose mark the server still holds: what it
    // replaced is what this one restores.
    for (auto& [id, entry] : journal.left_behind()) {
      if (entry.has_evidence() &&
          judge(server, current, entry.marks, entry.fingerprint, Fingerprint::required) == Verdict::mine) {
        left.emplace(id, std::move(entry));
        break;
      }
    }
  }
  const std::string id = running ? *joined : left ? left->first : uuid_v4();
  ServerCaptures::Running group;
  if (running) {
    group = *running;
  } else if (left) {
    group = {left->second.server,   left->second.fingerprint, held.mutex,         0,
             left->second.previous, left->second.marks,       left->second.at_ms, left->second.seen};
  } else {
    group = {server.label, {}, held.mutex, 0, current.settings(), {}, clock.epoch_ms(), {}};
    // Another copy of the program captures there: what it found is not
    // known here, and what this capture puts back is that copy's capture.
    if (holds_any_mark(current)) group.seen.push_back(*current.sample_rate);
  }
  if (server.fingerprint.known() || !group.fingerprint.known()) group.fingerprint = server.fingerprint;
  const std::vector<double> marks_before = group.marks;
  const double mark = capture_mark(sample_rate);
  group.marks.push_back(mark);
  keep_last_marks(group.marks);
  // The previous settings and the mark reach the data folder before the
  // server changes, so that even a crash in the middle leaves them for the
  // next start.
  TRY(journal.record(id, entry_of_running(group, group.marks)));
  // The group and its new mark are known before the server takes the mark:
  // a capture through another connection that finds it there joins this
  // group, however slow the answer to this change.
  if (running) {
    captures.add_mark(id, mark, group.fingerprint);
  } else {
    captures.set(id, group);
  }
  if (auto set = write_profiler_settings(client, 0, mark); !set) {
    // The server may hold the new mark when the answer was lost.
    const bool landed = may_have_landed(set.error());
    const std::optional<ServerCaptures::Running> kept = captures.withdraw(id, mark, landed);
    if (kept) {
      // Other captures hold the group: the entry stays theirs.
      (void)journal.record(id, entry_of_running(*kept, kept->marks));
    } else if (landed) {
      // The entry keeps the new mark and goes to the open connections.
      journal.release(id);
    } else if (left) {
      (void)journal.record(id, entry_of_running(group, marks_before));
      journal.release(id);
    } else {
      (void)journal.forget(id);
    }
    return std::unexpected(std::move(set.error()));
  }
  auto [joined_group, again] = captures.join(id, group);
  // The group's last capture ended while this mark was on its way, and
  // dropped the entry: this capture's is recorded again.
  if (again) (void)journal.record(id, entry_of_running(joined_group, joined_group.marks));
  return BegunCapture{joined_group.previous, std::make_shared<CaptureHold>(id, journal.shared_from_this())};
}

}  // namespace

Result<BegunCapture> begin_capture(mongo::Client& client, double sample_rate, CaptureJournal& journal,
                                   const Clock& clock) {
  const auto bound = journal.call_bound();
  const mongo::CancelScope scope(bound->token());
  return bound->explain(begin_capture_unbounded(client, sample_rate, journal, clock));
}

Status end_capture(mongo::Client& client, CaptureHold& hold) {
  const auto bound = hold.journal_->call_bound();
  const mongo::CancelScope scope(bound->token());
  return bound->explain(end_capture_unbounded(client, hold));
}

Status end_capture_unbounded(mongo::Client& client, CaptureHold& hold) {
  ServerCaptures& captures = hold.journal_->captures();
  if (!captures.last_share(hold.id_, hold.done_)) return {};
  // The last capture: who the server is now, read before its lock is taken
  // (a server that is away fails here at once).
  const ServerName server = TRY(server_identity(client));
  auto group = captures.running(hold.id_);
  if (!group) return {};
  auto held = ServerLocks::lock(group->lock);
  // Another capture may have joined while the lock was free.
  if (!captures.last_share(hold.id_, hold.done_)) return {};
  group = captures.running(hold.id_);
  if (!group) return {};
  const ProfilerReading current = TRY(read_profiler_settings(client));
  const SameProcess process = same_process(server.fingerprint, group->fingerprint);
  if (is_under(server, current, group->marks, group->fingerprint)) {
    TRY(write_profiler_settings(client, group->previous.slow_ms, group->previous.sample_rate));
    if (!group->seen.empty() && holds_any_mark(group->previous)) {
      // What was put back is another copy's capture: that copy puts back
      // what it found. Until its mark is gone, the entry says so.
      captures.finish(hold.id_, hold.done_);
      JournalEntry handed = entry_of_running(*group, {group->previous.sample_rate});
      handed.previous = {kAssumedSlowMs, kAssumedSampleRate};
      handed.seen.clear();
      handed.handed = true;
      handed.now = ProfilerReading{group->previous.slow_ms, group->previous.sample_rate};
      handed.now_at_ms = hold.journal_->stamp_clock().epoch_ms();
      hold.journal_->hand_back(hold.id_, handed);
      return {};
    }
  } else if (holds_any_mark(current) && process != SameProcess::no) {
    // Another copy captured over this one (its previous settings are this
    // capture's mark): its end puts this mark back, and the open
    // connections then put back what this capture found.
    captures.finish(hold.id_, hold.done_);
    JournalEntry entry = entry_of_running(*group, group->marks);
    entry.seen.push_back(*current.sample_rate);
    keep_last_marks(entry.seen);
    (void)hold.journal_->record(hold.id_, entry);
    hold.journal_->saw(hold.id_, current);
    hold.journal_->release(hold.id_);
    return {};
  } else if (!same_process_id(server.fingerprint, group->fingerprint)) {
    // Not a server that can be told to be the capture's: the connection
    // may reach another one by now.
    return fail(AppError("patterns.otherServer").with_detail(server.label));
  }
  // Back, or the capture's own server holds other settings by now (someone
  // changed them): nothing of the capture is left to undo.
  captures.finish(hold.id_, hold.done_);
  (void)hold.journal_->forget(hold.id_);
  return {};
}

Status restore_captured_settings(mongo::Client& client, const CaptureState& capture) {
  if (capture.hold) return end_capture(client, *capture.hold);
  return write_profiler_settings(client, capture.previous.slow_ms, capture.previous.sample_rate);
}

CaptureHold::~CaptureHold() {
  ServerCaptures& captures = journal_->captures();
  if (!captures.last_share(id_, done_)) return;
  // The last capture could not put the settings back: the open
  // connections to the server take that over.
  captures.finish(id_, done_);
  journal_->release(id_);
}

}  // namespace mg::monitor
