#pragma once
// The record of writes whose outcome the program could not know when it
// ended: batches of a cancelled job still unanswered when the exit had to
// leave may land on their server after the program has ended. The exit
// writes them into the data folder (kUnfinishedWritesFile, through the
// atomic writer; one writer: the exit), adding to what an earlier run
// left there, and the next start reads them to show the user which
// collections may hold documents that arrived late, and how many.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/file_ops.hpp"
#include "state/write_fence.hpp"

namespace mg::state {

inline constexpr std::string_view kUnfinishedWritesFile = "unfinished-writes.json";
// The most entries kept: the oldest go first.
inline constexpr std::size_t kMostUnfinishedWrites = 100;

struct UnfinishedWrite {
  FencedNamespace fenced;
  // When the program ended without knowing (epoch ms).
  std::int64_t at_ms = 0;
};

// Adds `writes` to the record in `data_dir`; nothing is written for none.
// Errors: "other" with the system's text when the file cannot be written.
Status record_unfinished_writes(const std::filesystem::path& data_dir, const std::vector<FencedNamespace>& writes,
                                FileOps& files, std::int64_t at_ms);

// The record in `data_dir`; none when it is absent or unreadable.
std::vector<UnfinishedWrite> read_unfinished_writes(const std::filesystem::path& data_dir, FileOps& files);

}  // namespace mg::state
