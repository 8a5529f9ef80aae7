#pragma once
// The capture journal's file: the entries it keeps, the values an entry may
// hold, and the text they are kept as.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_ops.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/server_identity.hpp"

namespace mg::monitor {

// The journal's name in the data folder.
inline constexpr std::string_view kCaptureJournalFile = "pattern-captures.json";

// The marks an entry keeps: the one its server may hold, and the one before
// while a change is on its way.
inline constexpr std::size_t kMaxJournalMarks = 4;

// Whether the values may be sent to a server as its settings: a slowms that
// is a whole number from 0 to 2^31-1 (the server keeps a 32-bit threshold)
// and a sample rate from 0 to 1.
bool settings_a_server_holds(const PreviousProfilerSettings& settings);

// Whether `rate` may be a capture's mark: in the capture range and not a
// rate with six decimals or fewer.
bool is_capture_mark(double rate);

// A journal entry: the server's label, the settings a capture replaced, the
// marks it set (the last one the server may hold; an entry of an older run
// has none) and the fingerprint of the server it set them on.
struct JournalEntry {
  std::string server;
  PreviousProfilerSettings previous;
  std::vector<double> marks;
  ServerFingerprint fingerprint;
  std::int64_t at_ms = 0;  // when the capture began; 0 when unknown
  // Marks of other copies' captures seen on the server: the one it held
  // when this capture began, or one set over this capture's.
  std::vector<double> seen;
  // The capture ended by handing the server back to another copy's capture
  // (the marks are that copy's): `previous` is not known here. Never
  // written by itself; dropped once the server holds that mark no more.
  bool handed = false;
  // What the server said it held when a try last read it (a field its reply
  // lacked is unknown, never an assumed value), and when (not kept in the
  // file).
  std::optional<ProfilerReading> now;
  std::int64_t now_at_ms = 0;

  // Whether the entry says which server it belongs to: a mark of its own
  // and the fingerprint of the server it set it on.
  bool has_evidence() const { return !handed && !marks.empty() && fingerprint.known(); }
  // Whether the open connections keep trying it.
  bool watched() const { return has_evidence() || handed; }
};

// What an earlier run left at `path`, under ids of this run: a missing,
// unreadable or malformed file counts as empty; a malformed entry, or one
// with values no capture of this program could have written, is dropped.
std::map<std::string, JournalEntry> read_journal_entries(const std::filesystem::path& path, FileOps& files);

// The file's text for `entries` (what is noted of a try is not kept).
std::string journal_text(const std::map<std::string, JournalEntry>& entries);

}  // namespace mg::monitor
