#pragma once
// The profiler settings that query-pattern captures replace, and who puts
// them back.
//
// Captures on one server share its settings: the first capture of this
// process on a server reads the settings it replaces, later ones (other
// connections to the same server) take those same settings as theirs, and
// only the end of the last one puts them back.
//
// Which server a capture changed is decided only from what belongs to that
// server process, never from the settings it happens to hold nor from its
// name alone (two servers may name themselves alike, one server has as many
// addresses as it is reached by):
//  - the capture's mark: every capture sets slowms 0 and a sample rate of
//    its own, the chosen rate moved by one of 2^37 random steps, never a
//    rate with six decimals or fewer (what a person types), and recorded
//    exactly. A server that holds a mark holds it because that capture set
//    it there, and a server that restarted holds it no more;
//  - the server's fingerprint, where the server gives one: its
//    topologyVersion processId, else its serverStatus host, pid and start
//    time (localTime − uptime). Two fingerprints that disagree are two
//    processes, whatever the settings say.
// A server is under a capture when it holds that capture's mark and its
// fingerprint does not say otherwise. An entry read from the journal is
// only applied when it has both: a mark, and a fingerprint that the server
// itself shows to be its own (same_process() answers yes); without that the
// answer is "unknown", and the entry is offered to the user instead
// (judge()).
//
// Several copies of the program may capture one server at once. A capture
// that finds the server holding a mark not its own (another copy's) records
// that mark as seen; what it puts back at its end is that copy's capture,
// and its entry stays (offered as handed back) until the server no longer
// holds that mark. A capture that ends while the server holds a mark set
// after its own (another copy captured over it) puts nothing back: its
// entry stays with the open connections, which put its settings back once
// the server holds its mark again. Whatever the order of their ends, the
// last to end leaves the server with what the first one found, or a notice
// names it.
//
// CaptureJournal keeps the replaced settings, the mark and the fingerprint
// in the data folder until the settings are back, so that a capture cut
// short (a crash, a connection closed while its server was away) can still
// be undone: while an entry is left, every open connection is tried again
// and again, off the caller's thread, and the server that holds its mark
// gets its settings back. Those tries are the journal's own threads, which
// stop() ends and waits for. An entry without that evidence (a journal of an
// older run) is never applied: it is offered to the user, who can put it
// back on a connection of their choice or dismiss it. The journal is outside
// input: an entry whose values no capture of this program could have
// written is dropped when it is read and never sent.
//
// Thread-safety: everything from any thread. The changes to one server's
// settings are ordered by a lock of that server's own (held across its
// server calls, so a slow server holds up only its own captures); the
// journal's entries and the running captures sit under locks held only for
// a map operation and a copy; the file has one writer and each write goes
// through a temporary file of its own, so a later state is never
// overwritten by an earlier one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/mutex.hpp"
#include "core/timer_queue.hpp"
#include "mongo/client.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/capture_journal_file.hpp"
#include "monitor/own_calls.hpp"
#include "monitor/owned_threads.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/server_identity.hpp"

namespace mg::monitor {

// A sample rate of a capture's own for the chosen `rate` (0.01..1): within
// about 1.2e-4 of it, drawn from 2^37 values, never one with six decimals
// or fewer.
double capture_mark(double rate);

// What a server holding `current`, known by `server`, is to a capture with
// `marks` and `fingerprint`: mine (it holds one of the marks, and the
// fingerprints agree, or where `require_fingerprint` does not ask for
// agreement, do not disagree), not mine, or unknown (it holds a mark but
// the fingerprints do not show it to be the same process). Only "mine" is
// written. A reading is judged on the fields it has: one without a sample
// rate shows no mark, so it is "mine" only where the fingerprints are not
// required (a running capture of this copy) and do not disagree, else
// "unknown"; a slowms other than 0 still says "not mine".
enum class Verdict { mine, not_mine, unknown };
enum class Fingerprint { required, optional };
Verdict judge(const ServerName& server, const ProfilerReading& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint, Fingerprint require_fingerprint);

namespace detail {
class ServerCaptures;
}

// How long the server calls of one capture's start, end or restore, or of
// one try of a left entry, may wait for their replies together: a server
// that stopped answering holds them that long, then they fail and the
// restore is tried again.
inline constexpr std::chrono::milliseconds kCaptureCallBound{5000};

class CaptureJournal final : public mongo::ProfilerJournal, public std::enable_shared_from_this<CaptureJournal> {
 public:
  // The open connections to try left entries on: connection id and client.
  using Connections = std::function<std::vector<std::pair<std::string, std::shared_ptr<mongo::Client>>>()>;
  // Told, on another thread, that settings went back on `conn_id`'s server.
  using Restored = std::function<void(const std::string& conn_id, const mongo::ProfilerRestore&)>;
  // Told, on any thread, that the entries left to the user changed.
  using Changed = std::function<void()>;

  // Reads what an earlier run left at `path` (a missing, unreadable or
  // malformed file counts as empty, a malformed entry or one with values a
  // server cannot hold is dropped; the next write replaces the file). The
  // file is read and written through `files`, and its entries stamped with
  // `clock`'s time of day (the Env's); both must outlive the journal.
  CaptureJournal(std::filesystem::path path, FileOps& files, const Clock& clock);
  ~CaptureJournal() override;
  // The clock whose time of day stamps the entries.
  const Clock& stamp_clock() const { return stamp_clock_; }
  CaptureJournal(const CaptureJournal&) = delete;
  CaptureJournal& operator=(const CaptureJournal&) = delete;

  // Records the entry `id` for a capture of this process and writes the
  // file, before the capture changes the server. Errors: "other" when the
  // file cannot be written (the entry is then as it was before).
  Status record(const std::string& id, const JournalEntry& entry);
  // Drops the entry `id` (its settings are back, or nothing of the capture
  // is left to undo) and writes the file.
  Status forget(const std::string& id);
  // The entries no running capture of this process holds (left by an
  // earlier run, or by a capture whose restore could not land), by id.
  std::vector<std::pair<std::string, JournalEntry>> left_behind() const;
  // Hands the entry `id` back to the open connections: a capture whose
  // restore could not land leaves it to them.
  void release(const std::string& id);
  // The capture `id` handed its server back to another copy's capture
  // (`handed`): its entry goes to the open connections, unless an entry left
  // already says that of the same mark on a server not told apart from this
  // one, which then notes what the server held.
  void hand_back(const std::string& id, const JournalEntry& handed);
  // Whether an entry is left for any server.
  bool any_left_behind() const;

  // Tries the left entries with evidence on every connection `connections`
  // lists, `pause` on `clock` after the last record was left or connection
  // opened, then at pauses that grow to 30 times that, while any is left;
  // `restored` hears of each restore, `changed` of each change to what is
  // left. Called once, at start-up.
  void watch(Connections connections, Restored restored, Changed changed, std::shared_ptr<const Clock> clock,
             std::chrono::milliseconds pause);

  // A connection opened: its server is tried at once, off the calling
  // thread, and the others keep being tried while entries are left.
  void connected(mongo::Client& client, std::function<void(const mongo::ProfilerRestore&)> restored) override;

  // The user's answer to an entry offered to them: puts its settings back
  // on the server of `client` (whatever that server holds; the assumed
  // defaults for an entry handed to another copy) and drops it.
  // Errors: "patterns.noCapture" when no such entry is left; the driver's
  // (the entry is kept).
  Result<mongo::ProfilerRestore> put_back(const std::string& id, mongo::Client& client);
  // Drops a left entry without touching any server.
  void dismiss(const std::string& id);

  // The program stops: the sweep and every try under way are cancelled
  // (a server call waiting for its reply ends at once) and waited for up to
  // `bound`; none starts after. True when all ended within it. What is left
  // stays in the file for the next run.
  bool stop(std::chrono::milliseconds bound);
  // Threads of the sweep and its tries still running (for tests).
  std::size_t threads_running() const { return threads_.running(); }

  // Notes what the server of the entry `id` holds now (a try read it).
  void saw(const std::string& id, const ProfilerReading& now);
  // Records `entry` under `id` again when the entry is still there (its
  // marks or what it saw changed). Errors: as record().
  Status update(const std::string& id, const JournalEntry& entry);

  // The running captures of this copy of the program, by server.
  detail::ServerCaptures& captures() { return *captures_; }

  // Bounds the server calls of its captures' starts, ends and restores and
  // of its tries: each group of them ends once `bound` has passed on
  // `timers` (the program's queue, which it does not keep). Without it only
  // the end of the work they run in ends them.
  void bound_calls(const std::shared_ptr<TimerQueue>& timers, std::chrono::milliseconds bound = kCaptureCallBound);
  // A bound for one group of calls, from now (see above).
  std::unique_ptr<CallBound> call_bound() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  Status write_current();
  void changed();
  void sweep_soon();
  // The sweep's thread: it holds the journal only while it looks, never
  // while it pauses, so that the journal goes when its owner lets it go.
  static void sweep_loop(const std::weak_ptr<CaptureJournal>& journal);
  // One look: starts a try for each connection not being tried, and says
  // how long to pause after it (on `clock`); false when the sweep ends.
  bool sweep_once(std::uint64_t& seen_generation, std::chrono::milliseconds& grown, std::shared_ptr<const Clock>& clock,
                  std::chrono::milliseconds& pause);

  std::filesystem::path path_;
  FileOps& files_;
  // Its time of day stamps the entries.
  const Clock& stamp_clock_;
  mutable Mutex mutex_;
  std::map<std::string, JournalEntry> entries_ MG_GUARDED_BY(mutex_);
  std::set<std::string> owned_ MG_GUARDED_BY(mutex_);
  std::uint64_t generation_ MG_GUARDED_BY(mutex_) = 0;
  Mutex write_mutex_;  // also the file
  std::uint64_t written_ MG_GUARDED_BY(write_mutex_) = 0;

  // The sweep of open connections.
  Mutex sweep_mutex_;
  Connections connections_ MG_GUARDED_BY(sweep_mutex_);
  Restored restored_ MG_GUARDED_BY(sweep_mutex_);
  Changed changed_ MG_GUARDED_BY(sweep_mutex_);
  std::shared_ptr<const Clock> clock_ MG_GUARDED_BY(sweep_mutex_);
  std::chrono::milliseconds pause_ MG_GUARDED_BY(sweep_mutex_){1000};
  bool sweeping_ MG_GUARDED_BY(sweep_mutex_) = false;
  std::uint64_t kick_ MG_GUARDED_BY(sweep_mutex_) = 0;        // records released, connections opened
  std::set<std::string> trying_ MG_GUARDED_BY(sweep_mutex_);  // connections with a try under way
  // The sweep, its tries and the tries of new connections: ended by stop().
  OwnedThreads threads_;
  std::unique_ptr<detail::ServerCaptures> captures_;
  mutable Mutex bound_mutex_;
  std::weak_ptr<TimerQueue> call_timers_ MG_GUARDED_BY(bound_mutex_);
  std::chrono::milliseconds call_bound_ MG_GUARDED_BY(bound_mutex_){kCaptureCallBound};
};

// A running capture's share in its server's settings. The last share to go
// puts the settings back; a share dropped without that (its restore did not
// land) leaves the journal entry to the open connections. It keeps the
// journal (never null) whose table holds its capture.
class CaptureHold {
 public:
  CaptureHold(std::string id, std::shared_ptr<CaptureJournal> journal)
      : id_(std::move(id)), journal_(std::move(journal)) {}
  ~CaptureHold();
  CaptureHold(const CaptureHold&) = delete;
  CaptureHold& operator=(const CaptureHold&) = delete;

  // The captures sharing one server's settings share this id.
  const std::string& id() const { return id_; }

 private:
  friend Status end_capture(mongo::Client& client, CaptureHold& hold);
  // The same without the journal's bound: the calls end only with the work.
  Status end_capture_unbounded(mongo::Client& client, CaptureHold& hold);
  friend Status end_capture_unbounded(mongo::Client& client, CaptureHold& hold);
  std::string id_;
  std::shared_ptr<CaptureJournal> journal_;
  bool done_ = false;  // under the running captures' lock
};

struct BegunCapture {
  PreviousProfilerSettings previous;  // what the end of the last capture restores
  std::shared_ptr<CaptureHold> hold;
};

// Sets slowms 0 and a mark of `sample_rate` on the server of `client` for a
// capture. When the server holds the mark of a running capture of this
// process (and its fingerprint agrees), this capture joins it and its
// previous settings are that capture's; when it holds the mark of a capture
// left in the journal, that capture's; otherwise they are read from the
// server. They reach the journal before the server changes, stamped with
// `clock`'s time of day (the Env's); the journal (held by a shared_ptr)
// also keeps the table of the running captures. Errors: the driver's;
// "other" when the journal cannot be written.
Result<BegunCapture> begin_capture(mongo::Client& client, double sample_rate, CaptureJournal& journal,
                                   const Clock& clock);

// Ends the capture of `hold`: the last capture on its server puts the
// previous settings back (and drops the journal entry) when the server still
// holds its mark; when those were another copy's capture, the entry stays as
// handed back until that copy's mark is gone. A server that holds another
// copy's mark set over this capture's is left as it is and the entry goes
// to the open connections; a server that is the same process but holds
// other settings is left as it is; an earlier capture only gives up its
// share. A second
// call for the same hold does nothing. Errors: the driver's, when the
// server cannot be read or written (the share is kept: a retry may follow;
// destroying the hold gives it up); "patterns.otherServer" when the
// connection no longer reaches a server that can be told to be the
// capture's (the open connections take the entry over once the hold goes).
Status end_capture(mongo::Client& client, CaptureHold& hold);

// Puts back on the server of `client` what a left journal entry with
// evidence replaced there, when that server holds the entry's mark (and its
// fingerprint agrees), and drops the entry; drops an entry whose server
// process holds other settings by now (and a handed-back entry whose server
// holds that other copy's mark no more). A server holding another copy's
// mark keeps the entry waiting. A server holding anything else is not
// written. The restore, when one was made. Errors: the driver's (the
// entries are kept).
Result<std::optional<mongo::ProfilerRestore>> restore_left_behind(mongo::Client& client, CaptureJournal& journal);

}  // namespace mg::monitor
