#pragma once
// The profiler settings that query-pattern captures replace, and who puts
// them back.
//
// Captures on one server share its settings: the first capture of this
// process on a server reads the settings it replaces, later ones (other
// connections to the same server) take those same settings as theirs, and
// only the end of the last one puts them back. A server is known by what it
// says it is (its own host name and port, and its replica set), so two
// connection strings naming it differently still meet here.
//
// CaptureJournal keeps the replaced settings, and what the captures set, in
// the data folder until they are back, so that a capture cut short by a
// crash can still be undone: on a later connection to that server, off the
// connecting thread, each setting the server still holds as the capture
// left it goes back; one an administrator changed since stays.
//
// Thread-safety: everything from any thread. One lock per server orders the
// starts, ends and restores on that server (held across their server
// calls); the journal's entries sit under their own lock, held only for a
// map operation and a copy; the file has one writer and each write goes
// through a temporary file of its own, so a later state is never
// overwritten by an earlier one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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

// The server behind `client` as it names itself: the "host" of its
// serverStatus ("name:port"), followed by "/" and its replica set's name
// when it has one; when serverStatus is refused or names no host, the
// address the driver reached it at. Errors: the driver's; "other" when
// neither is known.
Result<std::string> server_identity(mongo::Client& client);

// The server's slowms and sample rate ({"profile": -1} on "admin"); the
// assumed values for what the reply lacks. Errors: the driver's.
Result<PreviousProfilerSettings> read_profiler_settings(mongo::Client& client);

// A journal entry: the settings a capture replaced and those it set. A
// set sample rate that is NaN is unknown (a journal of an older run).
struct JournalEntry {
  PreviousProfilerSettings previous;
  PreviousProfilerSettings set;
};

class CaptureJournal final : public mongo::ProfilerJournal, public std::enable_shared_from_this<CaptureJournal> {
 public:
  // Reads what an earlier run left at `path` (a missing, unreadable or
  // malformed file counts as empty; the next write replaces it). The file
  // is read and written through `files` (the Env's).
  CaptureJournal(std::filesystem::path path, FileOps& files);

  // Records the entry of `server` for a capture of this process and writes
  // the file, before the capture changes the server. Errors: "other" when
  // the file cannot be written (the entry is then as it was before).
  Status record(const std::string& server, const JournalEntry& entry);
  Status record(const std::string& server, double slow_ms, double sample_rate) override;
  // Drops the entry of `server` (its settings are back, or nothing of the
  // capture is left to undo) and writes the file.
  Status forget(const std::string& server);
  // The entry an earlier run left for `server`: present in the journal and
  // not recorded by a capture of this process.
  std::optional<JournalEntry> left_behind(const std::string& server) const;
  // Hands the entry of `server` back to later connections: a capture whose
  // restore failed leaves it to them.
  void release(const std::string& server);
  // Whether an entry is left for any server.
  bool any_left_behind() const;

  // forget when restored, else release.
  void settled(const std::string& server, bool restored) override;
  // Starts the restore of what an earlier run left on the server of
  // `client` and returns at once.
  void connected(mongo::Client& client, std::string_view uri) override;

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
// puts the settings back; a share dropped without that (its restore failed)
// leaves the journal entry to a later connection.
class CaptureHold {
 public:
  CaptureHold(std::string server, std::shared_ptr<CaptureJournal> journal)
      : server_(std::move(server)), journal_(std::move(journal)) {}
  ~CaptureHold();
  CaptureHold(const CaptureHold&) = delete;
  CaptureHold& operator=(const CaptureHold&) = delete;

  const std::string& server() const { return server_; }

 private:
  friend Status end_capture(mongo::Client& client, CaptureHold& hold);
  std::string server_;
  std::shared_ptr<CaptureJournal> journal_;
  bool done_ = false;  // under the server's lock
};

struct BegunCapture {
  PreviousProfilerSettings previous;  // what the end of the last capture restores
  std::shared_ptr<CaptureHold> hold;
};

// Sets slowms 0 and `sample_rate` on the server of `client` for a capture.
// The previous settings are read from the server when no other capture of
// this process runs there (and, when the server still holds what a capture
// of an earlier run set, are that capture's previous ones); otherwise they
// are the running captures' previous settings. They reach the journal
// (when there is one) before the server changes. Errors: the driver's;
// "other" when the journal cannot be written.
Result<BegunCapture> begin_capture(mongo::Client& client, double sample_rate,
                                   const std::shared_ptr<CaptureJournal>& journal);

// Ends the capture of `hold`: the last capture on its server puts the
// previous settings back (and drops the journal entry); an earlier one only
// gives up its share. A second call for the same hold does nothing.
// Errors: the driver's, when the restore fails (the share is kept: a retry
// may follow; destroying the hold gives it up).
Status end_capture(mongo::Client& client, CaptureHold& hold);

// What a connect runs off its thread: when the journal holds an entry an
// earlier run left for the server of `client`, puts back each setting the
// server still holds as that capture set it, keeps one changed since, and
// drops the entry. A failure keeps the entry.
void restore_left_behind(mongo::Client& client, CaptureJournal& journal);

}  // namespace mg::monitor
