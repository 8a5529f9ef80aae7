#pragma once
// The batch size of a dump's or an export's cursor, chosen from the
// documents already read so that each reply stays near 16 MiB.
//
// A server that answers a find with every document it may (the default
// batch of 101 documents of 1 MiB is a reply of over 100 MB) would send a
// reply larger than the driver accepts (48 MB). The first reply therefore
// asks for two documents only (two of the largest possible documents fit);
// later replies ask for as many documents as fit the target at the average
// size read so far, and never for more than fit the ceiling at the largest
// size read so far.
//
// A reply is not bounded by time: the cursor is read on a thread of its
// own (transfer/cursor_reader.hpp), and a cancelled job walks away from a
// reply it waits for instead of waiting for it.

#include <bson/bson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mongo/cursor.hpp"

namespace mg::transfer {

class ReplySizer {
 public:
  static constexpr std::uint32_t kFirstBatch = 2;
  static constexpr std::uint64_t kTargetBytes = std::uint64_t{16} * 1024 * 1024;
  static constexpr std::uint64_t kCeilingBytes = 40'000'000;
  static constexpr std::uint64_t kMostDocuments = 10'000;

  // Adds the first reply's size to find or aggregate options, as a 64-bit
  // integer: the driver changes a size given otherwise never again.
  static void add_first_batch(bson_t* opts) { BSON_APPEND_INT64(opts, "batchSize", kFirstBatch); }

  // Counts one document read; sets the cursor's next batch size when the
  // sizes read so far call for another one.
  void seen(mongo::Cursor& cursor, std::size_t bytes) {
    ++documents_;
    bytes_ += bytes;
    largest_ = std::max<std::uint64_t>(largest_, bytes);
    const std::uint64_t average = std::max<std::uint64_t>(bytes_ / documents_, 1);
    const std::uint64_t wanted =
        std::clamp<std::uint64_t>(std::min(kTargetBytes / average, kCeilingBytes / largest_), 1, kMostDocuments);
    // Smaller at once; larger only by a good step, not at every document.
    if (wanted < batch_ || wanted > batch_ + batch_ / 8) {
      batch_ = wanted;
      cursor.set_batch_size(static_cast<std::uint32_t>(wanted));
    }
  }

  std::uint64_t batch_size() const { return batch_; }

 private:
  std::uint64_t documents_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t largest_ = 1;
  std::uint64_t batch_ = kFirstBatch;
};

}  // namespace mg::transfer
