#pragma once
// The record of writes whose outcome the program could not know when it
// ended: batches of a cancelled job still unanswered when the exit had to
// leave may land on their server after the program has ended. The exit
// writes them into the data folder (kUnfinishedWritesFile, through the
// atomic writer), adding to what an earlier run left there, and the next
// start offers them to the user (unfinished_writes_list) until the user
// has read them (unfinished_writes_dismiss): which collections may hold
// documents that arrived late, and how many.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "core/mutex.hpp"
#include "ipc/reply_spec.hpp"
#include "state/write_fence.hpp"

namespace mg::state {

inline constexpr std::string_view kUnfinishedWritesFile = "unfinished-writes.json";
// The most entries kept: the oldest go first.
inline constexpr std::size_t kMostUnfinishedWrites = 100;

struct UnfinishedWrite {
  std::string db;
  std::string coll;
  // The work whose batches they were ("import", "restore", "job").
  std::string what;
  // How many documents may have landed after the program ended.
  std::uint64_t documents = 0;
  // When the program ended without knowing (epoch ms).
  std::int64_t at_ms = 0;
};

// {"db", "coll", "what", "documents", "atMs"}.
const ipc::ReplySpec<UnfinishedWrite>& reply_spec(std::type_identity<UnfinishedWrite>);
UnfinishedWrite json_sample(std::type_identity<UnfinishedWrite>);
using ipc::replies::to_json;

// Adds `writes` to the record in `data_dir`; nothing is written for none.
// Errors: "other" with the system's text when the file cannot be written.
Status record_unfinished_writes(const std::filesystem::path& data_dir, const std::vector<FencedNamespace>& writes,
                                FileOps& files, std::int64_t at_ms);

// The record in `data_dir`; none when it is absent or unreadable.
std::vector<UnfinishedWrite> read_unfinished_writes(const std::filesystem::path& data_dir, FileOps& files);

// The record as a managed state of the running program: its commands read
// it and let the user dismiss it. Thread-safety: any thread.
class UnfinishedWrites {
 public:
  UnfinishedWrites(std::filesystem::path data_dir, FileOps& files) : data_dir_(std::move(data_dir)), files_(files) {}
  std::vector<UnfinishedWrite> list() const;
  // Empties the record. Errors: "other" when the file cannot be written.
  Status dismiss();

 private:
  const std::filesystem::path data_dir_;
  FileOps& files_;
  mutable Mutex mutex_;
};

}  // namespace mg::state
