#pragma once
// The insert side of import and restore: batches of documents sent to one
// collection.
//
// The inserts run on one worker thread with a connection of its own
// (mongo::Client::lease_own), and the caller waits for it together with its
// cancel token, so that a cancel never waits for the server. One batch is
// in flight at a time, and batches reach the server in the order they were
// submitted: the next is sent once the one before it is answered, so the
// collection gets its documents in the caller's order. Meanwhile the caller
// reads and builds the batches that follow (one of them may wait for the
// worker). Ordered work (it must stop at the first refused document) also
// waits for each batch's outcome: submit() returns once it is in. Either
// way the outcome of each batch is handed to `done` on the caller's thread
// (inside submit() and finish()), in the order of the batches, so the
// caller's counts need no lock and grow as the file is read.
//
// A cancel ends the work at once, and what it ends is known
// (mongo::ConnectionGate): a batch not yet wholly sent is stopped by
// closing its connection, and never reaches the server; a batch wholly sent
// is left to finish, since the server runs it whatever the client does. The
// caller waits kCancelGrace for such batches and counts what they stored;
// the documents of those still unanswered are unknown(): stored or not.
// Their workers then go to the keeper of left work (left_work_keeper.hpp),
// which keeps the collection fenced until they are answered (no timer
// lifts it) and joins them; every writer of the collection waits for the
// fence first, so nothing of a cancelled job lands after it.
//
// A failure that is not about single documents (network, a refused
// command) stops the pipeline: later batches are dropped, and submit() and
// finish() return that error. A cancelled token drops batches not yet sent.
// One thread owns a pipeline and its worker threads: it joins them once
// they have ended, or hands them over, cancelled, to the keeper of left
// work; none is ever detached.
//
// Memory: a batch is bounded by its caller; one batch in flight and one
// waiting for the worker, no more than kMostBytesOnTheirWay together (a
// single batch goes on whatever its size), besides the one the caller
// builds and the driver's copy of the one in flight.

#include <bson/bson.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mongo/client.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/server_ops.hpp"

namespace mg::transfer {

// Documents held back to back in one buffer.
class InsertBatch {
 public:
  void add(std::span<const std::uint8_t> document);
  void add(const bson_t& document) { add({bson_get_data(&document), document.len}); }
  std::size_t size() const { return offsets_.size(); }
  std::size_t bytes() const { return data_.size(); }
  bool empty() const { return offsets_.empty(); }

  // Views over the documents for one insert; valid while the batch lives
  // unchanged.
  std::vector<bson_t> views() const;

 private:
  std::vector<std::uint8_t> data_;
  std::vector<std::size_t> offsets_;
};

enum class InsertOrder { ordered, unordered };

// `error` saying that `unknown` documents may still land (the parameter
// "unknown"), as a cancelled job's result says it; unchanged for none.
AppError with_unknown(AppError error, std::uint64_t unknown);

struct FinishedBatch;

class InsertPipeline {
 public:
  // Called with the batch's document count and what the server made of it.
  using Done = std::function<void(std::uint64_t count, const BatchOutcome& outcome)>;

  // How long a cancelled pipeline waits for the batches wholly sent.
  static constexpr std::chrono::milliseconds kCancelGrace{300};
  // The bytes of the batches submitted and not yet answered, at the most
  // (two of 16 MiB: one is ready to go while the server writes the other).
  static constexpr std::size_t kMostBytesOnTheirWay = std::size_t{48} * 1024 * 1024;

  // `fence_coll`: the collection a cancel fences (the one the user named;
  // `coll` may be the buckets of a time-series collection); empty: `coll`.
  // `as`: the job whose batches the fence says they are. Batches a cancel
  // leaves on their way go to `keeper`.
  InsertPipeline(mongo::Client& client, LeftWorkKeeper& keeper, std::string db, std::string coll, InsertOrder order,
                 CancelToken token, Done done, FenceAs as, std::string fence_coll = {});
  InsertPipeline(const InsertPipeline&) = delete;
  InsertPipeline& operator=(const InsertPipeline&) = delete;
  // Returns at once: batches still queued and outcomes not yet handed on
  // are dropped, batches on their way are ended as a cancel ends them.
  ~InsertPipeline();

  // Sends or queues one batch (an empty one is ignored). Blocks while the
  // worker is busy and a batch already waits, or while the batches on their
  // way leave no room for its bytes; ordered work waits for the batch's
  // outcome. "job.cancelled" when the token is cancelled first.
  Status submit(InsertBatch batch);
  // Waits for every batch handed on and hands their outcomes on. Once the
  // token is cancelled it stops the batches not wholly sent, waits at most
  // kCancelGrace for the others, hands on what came and leaves the rest to
  // the fence; that is not an error.
  Status finish();
  // Documents of batches whose outcome is not known: wholly sent, then left
  // unanswered by a cancel (or their connection failed after sending).
  std::uint64_t unknown() const { return unknown_; }
  // The error that ends the job, once the batches still on their way were
  // ended as a cancel ends them: with the parameter "unknown" when
  // documents may still land (`unknown_before` of earlier work besides
  // this pipeline's).
  AppError ended_by(AppError error, std::uint64_t unknown_before = 0);

  struct Shared;

 private:
  // "noThread" when the worker cannot be started.
  Status start_worker();
  // The worker has ended: joins it.
  void join_workers();
  // Hands on the outcomes that follow those handed on already; `all` hands
  // on every one left, in order, past batches that were never sent.
  void hand_on(bool all);
  void deliver(const std::vector<FinishedBatch>& ready);
  // The cancel: stops what is not wholly sent, waits the grace for the rest
  // and fences the collection while any remains.
  void stop();

  std::shared_ptr<mongo::Client> client_;
  LeftWorkKeeper& keeper_;
  std::string db_;
  std::string coll_;
  std::string fence_coll_;
  FenceAs as_;
  InsertOrder order_;
  CancelToken token_;
  Done done_;
  std::shared_ptr<Shared> shared_;
  std::vector<OwnedThread> workers_;
  std::optional<AppError> error_;
  std::uint64_t next_sequence_ = 0;  // the next batch submitted
  std::uint64_t next_to_hand_ = 0;   // the next outcome handed on
  std::uint64_t unknown_ = 0;
  bool finished_ = false;
};

}  // namespace mg::transfer
