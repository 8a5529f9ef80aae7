#pragma once
// The record of writes whose outcome the program could not know when it
// ended: writes still unanswered when the exit had to leave (a job's
// batches, cancelled or running, a write whose link broke) may land on
// their server after the program has ended. The exit writes them into the
// data folder (kUnfinishedWritesFile, through the atomic writer, read and
// written through one stored-record table), adding to what an earlier run
// left there, and the next start offers them to the user
// (unfinished_writes_list) until the user has read them
// (unfinished_writes_dismiss): which collections may hold documents that
// arrived late, and how many.
//
// A record that cannot be read is never overwritten: it is kept aside,
// renamed beside it to a name of its own ("unfinished-writes.json.
// unreadable-<ms>", a number added while that is taken), and an entry
// naming it (kept_aside) takes its place, so that the user is told.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/mutex.hpp"
#include "ipc/reply_spec.hpp"
#include "ipc/stored_spec.hpp"
#include "state/write_fence.hpp"

namespace mg::state {

inline constexpr std::string_view kUnfinishedWritesFile = "unfinished-writes.json";
// The most entries kept: the oldest go first.
inline constexpr std::size_t kMostUnfinishedWrites = 100;

struct UnfinishedWrite {
  std::string db;
  std::string coll;
  // The work whose writes they were, as writer_name() tells it ("import",
  // "restore", ...). Kept as text: a record an earlier version wrote may
  // hold a name no longer made ("job"), and it is still shown as written.
  std::string what;
  // How many documents may have landed after the program ended.
  std::uint64_t documents = 0;
  // When the program ended without knowing (epoch ms); for an unreadable
  // record, when it was kept aside.
  std::int64_t at_ms = 0;
  // Set for the entry that stands for an unreadable record: the name it
  // was kept under, beside the record (db, coll and what are then empty).
  std::optional<std::string> kept_aside;
};

// {"db", "coll", "what", "documents", "atMs", "keptAside"}, written and
// read back from one table.
const ipc::StoredSpec<UnfinishedWrite>& stored_spec(std::type_identity<UnfinishedWrite>);
inline const ipc::ReplySpec<UnfinishedWrite>& reply_spec(std::type_identity<UnfinishedWrite>) {
  return stored_spec(std::type_identity<UnfinishedWrite>{}).writer();
}
UnfinishedWrite json_sample(std::type_identity<UnfinishedWrite>);
using ipc::replies::to_json;

// Adds `writes` to the record in `data_dir`; nothing is written for none.
// An unreadable record is kept aside first (above).
// Errors: "other" with the system's text when the file cannot be written.
Status record_unfinished_writes(const std::filesystem::path& data_dir, const std::vector<FencedNamespace>& writes,
                                FileOps& files, std::int64_t at_ms);

// The record in `data_dir`; none when it is absent. An unreadable record is
// kept aside and the entry naming it is written in its place (at `now_ms`)
// and returned.
std::vector<UnfinishedWrite> read_unfinished_writes(const std::filesystem::path& data_dir, FileOps& files,
                                                    std::int64_t now_ms = 0);

// The record as a managed state of the running program: its commands read
// it and let the user dismiss it. Thread-safety: any thread.
class UnfinishedWrites {
 public:
  // `files` and `clock` (which stamps an entry written in place of an
  // unreadable record) must outlive the state.
  UnfinishedWrites(std::filesystem::path data_dir, FileOps& files, const Clock& clock)
      : data_dir_(std::move(data_dir)), files_(files), clock_(clock) {}
  std::vector<UnfinishedWrite> list() const;
  // Empties the record. Errors: "other" when the file cannot be written.
  Status dismiss();

 private:
  const std::filesystem::path data_dir_;
  FileOps& files_;
  const Clock& clock_;
  mutable Mutex mutex_;
};

}  // namespace mg::state
