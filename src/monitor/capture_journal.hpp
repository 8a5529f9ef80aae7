#pragma once
// The profiler settings that query-pattern captures replace, and who puts
// them back.
//
// Captures on one server share its settings: the first capture of this
// process on a server reads the settings it replaces, later ones (other
// connections to the same server) take those same settings as theirs, and
// only the end of the last one puts them back.
//
// A server's name cannot tell which captures share it: two servers may name
// themselves alike (a machine name behind containers), and one server has
// as many addresses as it is reached by. So the settings the server holds
// decide: a server that holds what a running capture set (slowms 0 and that
// capture's sample rate) is under that capture; any other server is a
// server of its own, whatever its name. Only a server that gives itself a
// name other than the one that capture's servers gave themselves is
// another server whatever it holds (one server never changes its own
// name). The name is kept as a label, and picks among running captures that
// set the same values.
//
// CaptureJournal keeps the replaced settings, and what the captures set, in
// the data folder until they are back, so that a capture cut short by a
// crash can still be undone: on a later connection to a server that still
// holds what such a capture set, off the connecting thread, each setting
// goes back; a server that holds anything else is not written. The journal
// is outside input: an entry whose values no capture of this program could
// have written (a slowms that is not a whole number from 0 to 2^31-1, a
// sample rate outside 0..1) is dropped when it is read and never sent.
//
// Thread-safety: everything from any thread. One process-wide lock orders
// the starts, ends and restores on every server (held across their server
// calls, which a reading taken before it keeps short for a server that is
// away); the journal's entries sit under their own lock, held only for a
// map operation and a copy; the file has one writer and each write goes
// through a temporary file of its own, so a later state is never
// overwritten by an earlier one.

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

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/mutex.hpp"
#include "mongo/client.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/perf_monitor.hpp"

namespace mg::monitor {

// The journal's name in the data folder.
inline constexpr std::string_view kCaptureJournalFile = "pattern-captures.json";

// Assumed when the profile reply lacks a numeric "slowms" / "sampleRate".
inline constexpr double kAssumedSlowMs = 100;
inline constexpr double kAssumedSampleRate = 1.0;

// What a server is called.
struct ServerName {
  std::string label;
  // Whether `label` is the name the server gives itself, which one server
  // never changes (though two servers may share it), rather than an address
  // it was reached at (of which one server may have several).
  bool own = false;
};

// The server behind `client` as it names itself: the "host" of its
// serverStatus ("name:port"), followed by "/" and its replica set's name
// when it has one; when serverStatus is refused or names no host, the
// address the driver reached it at. Errors: the driver's; "other" when
// neither is known.
Result<ServerName> server_identity(mongo::Client& client);

// The server's slowms and sample rate ({"profile": -1} on "admin"); the
// assumed values for what the reply lacks. Errors: the driver's.
Result<PreviousProfilerSettings> read_profiler_settings(mongo::Client& client);

// Whether the values may be sent to a server as its settings: a slowms that
// is a whole number from 0 to 2^31-1 (the server keeps a 32-bit threshold)
// and a sample rate from 0 to 1.
bool settings_a_server_holds(const PreviousProfilerSettings& settings);

// A journal entry: the server's label, the settings a capture replaced and
// those it set. A set sample rate that is NaN is unknown (a journal of an
// older run).
struct JournalEntry {
  std::string server;
  PreviousProfilerSettings previous;
  PreviousProfilerSettings set;
};

class CaptureJournal final : public mongo::ProfilerJournal, public std::enable_shared_from_this<CaptureJournal> {
 public:
  // Reads what an earlier run left at `path` (a missing, unreadable or
  // malformed file counts as empty, a malformed entry or one with values a
  // server cannot hold is dropped; the next write replaces the file). The
  // file is read and written through `files` (the Env's).
  CaptureJournal(std::filesystem::path path, FileOps& files);

  // Records the entry `id` for a capture of this process and writes the
  // file, before the capture changes the server. Errors: "other" when the
  // file cannot be written (the entry is then as it was before).
  Status record(const std::string& id, const JournalEntry& entry);
  // Drops the entry `id` (its settings are back, or nothing of the capture
  // is left to undo) and writes the file.
  Status forget(const std::string& id);
  // The entries an earlier run left: present in the journal and not
  // recorded by a running capture of this process, by id.
  std::vector<std::pair<std::string, JournalEntry>> left_behind() const;
  // Hands the entry `id` back to later connections: a capture whose restore
  // could not land leaves it to them.
  void release(const std::string& id);
  // Whether an entry is left for any server.
  bool any_left_behind() const;

  // Starts the restore of what an earlier run left on the server of
  // `client` and returns at once; `restored` is called (on another thread)
  // when settings went back.
  void connected(mongo::Client& client, std::function<void(const mongo::ProfilerRestore&)> restored) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  Status write_current();

  std::filesystem::path path_;
  FileOps& files_;
  mutable Mutex mutex_;
  std::map<std::string, JournalEntry> entries_ MG_GUARDED_BY(mutex_);
  std::set<std::string> owned_ MG_GUARDED_BY(mutex_);
  std::uint64_t generation_ MG_GUARDED_BY(mutex_) = 0;
  Mutex write_mutex_;  // also the file
  std::uint64_t written_ MG_GUARDED_BY(write_mutex_) = 0;
};

// A running capture's share in its server's settings. The last share to go
// puts the settings back; a share dropped without that (its restore did not
// land) leaves the journal entry to a later connection.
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
  std::string id_;
  std::shared_ptr<CaptureJournal> journal_;
  bool done_ = false;  // under the process-wide lock
};

struct BegunCapture {
  PreviousProfilerSettings previous;  // what the end of the last capture restores
  std::shared_ptr<CaptureHold> hold;
};

// Sets slowms 0 and `sample_rate` on the server of `client` for a capture.
// When the server holds what a running capture of this process set, this
// capture joins it and its previous settings are that capture's; otherwise
// they are read from the server (and, when the server holds what a capture
// of an earlier run set, are that capture's previous ones). They reach the
// journal (when there is one) before the server changes. Errors: the
// driver's; "other" when the journal cannot be written.
Result<BegunCapture> begin_capture(mongo::Client& client, double sample_rate,
                                   const std::shared_ptr<CaptureJournal>& journal);

// Ends the capture of `hold`: the last capture on its server puts the
// previous settings back (and drops the journal entry); an earlier one only
// gives up its share. A second call for the same hold does nothing.
// Errors: the driver's, when the restore fails (the share is kept: a retry
// may follow; destroying the hold gives it up).
Status end_capture(mongo::Client& client, CaptureHold& hold);

// What a connect runs off its thread: when the server of `client` holds
// what a capture of an earlier run set (both settings; for an entry of an
// older run that did not say its sample rate, slowms 0 and the same label),
// puts back what that capture replaced, and drops the entry. A server that
// holds anything else is not written. The restore, when one was made.
// Errors: the driver's (the entry is kept).
Result<std::optional<mongo::ProfilerRestore>> restore_left_behind(mongo::Client& client, CaptureJournal& journal);

}  // namespace mg::monitor
