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
// A reply is also bounded by time: the job looks at its cancel token only
// between documents, never while it waits for a reply, so no reply may ask
// for more documents than the cursor has delivered in kTargetWait so far
// (its rate counts the time from the start of the reading, waits and all).
// A slow server (a filter that matches few documents, a slow link) gets
// small replies and a cancel is seen soon; a fast one is not held back.

#include <bson/bson.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/clock.hpp"

#include "mongo/cursor.hpp"

namespace mg::transfer {

class ReplySizer {
 public:
  static constexpr std::uint32_t kFirstBatch = 2;
  static constexpr std::uint64_t kTargetBytes = std::uint64_t{16} * 1024 * 1024;
  static constexpr std::uint64_t kCeilingBytes = 40'000'000;
  static constexpr std::uint64_t kMostDocuments = 10'000;
  static constexpr std::chrono::milliseconds kTargetWait{150};
  // The clock is read at this interval of documents (and for the first
  // reply's): a read per document would cost more than it tells.
  static constexpr std::uint64_t kClockEvery = 64;

  // The time counts from here: make the sizer when the reading starts.
  ReplySizer() : ReplySizer(real_clock()) {}
  explicit ReplySizer(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)), start_(clock_->now()) {}

  // Adds the first reply's size to find or aggregate options, as a 64-bit
  // integer: the driver changes a size given otherwise never again.
  static void add_first_batch(bson_t* opts) { BSON_APPEND_INT64(opts, "batchSize", kFirstBatch); }

  // Counts one document read; sets the cursor's next batch size when the
  // sizes read so far call for another one.
  void seen(mongo::Cursor& cursor, std::size_t bytes) {
    ++documents_;
    bytes_ += bytes;
    largest_ = std::max<std::uint64_t>(largest_, bytes);
    if (documents_ <= kFirstBatch || documents_ % kClockEvery == 0) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock_->now() - start_);
      const auto target = std::chrono::duration_cast<std::chrono::microseconds>(kTargetWait);
      in_target_wait_ = elapsed.count() <= 0 ? kMostDocuments
                                             : documents_ * static_cast<std::uint64_t>(target.count()) /
                                                   static_cast<std::uint64_t>(elapsed.count());
    }
    const std::uint64_t average = std::max<std::uint64_t>(bytes_ / documents_, 1);
    const std::uint64_t wanted = std::clamp<std::uint64_t>(
        std::min({kTargetBytes / average, kCeilingBytes / largest_, in_target_wait_}), 1, kMostDocuments);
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
  std::shared_ptr<const Clock> clock_;
  Deadline start_;
  std::uint64_t in_target_wait_ = kMostDocuments;  // documents delivered in kTargetWait so far
};

}  // namespace mg::transfer
