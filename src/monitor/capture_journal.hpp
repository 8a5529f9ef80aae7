#pragma once
// CaptureJournal: the profiler settings that running query-pattern captures
// replaced, kept in the data folder so that a capture cut short by a crash
// can still be undone.
//
// A capture records its server's previous slowms and sample rate before it
// changes them, and forgets them once they are back. Whatever the file still
// holds at a later start was left by a capture that never restored; the
// connect commands put those settings back on the first connection to that
// server (connected).
//
// A server is named by its address list, sorted, and its replica-set name;
// never by a user name or a password.
//
// Shared (std::shared_ptr) by the registry of managed states and the capture
// tasks that outlive a command. Thread-safe: the entries sit under one lock,
// held only for a map operation and a copy; the file has one writer (its own
// lock, taken without the first) and each write goes through a temporary file
// of its own, so a later state is never overwritten by an earlier one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/perf_monitor.hpp"

namespace mg::monitor {

// The journal's name in the data folder.
inline constexpr std::string_view kCaptureJournalFile = "pattern-captures.json";

// The server a connection string points at: "host:port,host:port/set" with
// the hosts sorted; the connection string's credentials and options are
// left out. Errors: "other" when the text is not a connection string.
Result<std::string> capture_server_key(std::string_view uri);

class CaptureJournal final : public mongo::ProfilerJournal {
 public:
  // Reads what an earlier run left at `path` (a missing, unreadable or
  // malformed file counts as empty; the next write replaces it).
  explicit CaptureJournal(std::filesystem::path path);

  // Records the settings a capture of `server`, running in this process, is
  // about to replace, and writes the file. The entry is written before the
  // capture changes the server. Errors: "other" when the file cannot be
  // written (the entry is then dropped again).
  Status record(const std::string& server, double slow_ms, double sample_rate) override;
  // Drops the entry of `server` (after its settings are back) and writes the
  // file. Errors: "other" when the file cannot be written.
  Status forget(const std::string& server);
  // The settings a capture of an earlier run left on `server`: present in
  // the journal and not recorded by a capture of this process.
  std::optional<PreviousProfilerSettings> left_behind(const std::string& server) const;
  // Hands the entry of `server` back to the connects of this process: a
  // capture whose restore failed leaves it for the next connection.
  void release(const std::string& server);

  // forget when restored, else release.
  void settled(const std::string& server, bool restored) override;
  // left_behind for the server of `uri`, put back, then forget; a failure
  // keeps the entry.
  void connected(mongo::Client& client, std::string_view uri) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  Status write_current();

  std::filesystem::path path_;
  mutable std::mutex mutex_;  // entries_, owned_, generation_
  std::map<std::string, PreviousProfilerSettings> entries_;
  std::set<std::string> owned_;
  std::uint64_t generation_ = 0;
  std::mutex write_mutex_;  // written_; the file
  std::uint64_t written_ = 0;
};

}  // namespace mg::monitor
