#pragma once
// The insert side of import and restore: batches of documents sent to one
// collection.
//
// Ordered work (it must stop at the first refused document) runs one
// batch at a time on the caller's thread. Unordered work keeps up to
// `workers` batches in flight at once, each worker on its own pooled
// connection, so that the server never waits for the client between
// batches. Either way the outcome of each batch is handed to `done` on the
// caller's thread (inside submit() and finish()), in the order the
// batches were submitted, so the caller's counts need no lock and grow as
// the file is read. With one worker the batches also reach the server in
// that order (what a capped collection needs: its order decides what it
// keeps); with more, batches may be stored in any order.
//
// The caller must hold no lease of the client while the pipeline runs: a
// pool of a single connection would otherwise wait for itself.
//
// A failure that is not about single documents (network, a refused
// command) stops the pipeline: later batches are dropped, and submit() and
// finish() return that error. A cancelled token drops batches not yet sent.
// One thread owns a pipeline.

#include <bson/bson.h>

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

class InsertPipeline {
 public:
  // Called with the batch's document count and what the server made of it.
  using Done = std::function<void(std::uint64_t count, const BatchOutcome& outcome)>;

  InsertPipeline(mongo::Client& client, std::string db, std::string coll, InsertOrder order, std::size_t workers,
                 CancelToken token, Done done);
  InsertPipeline(const InsertPipeline&) = delete;
  InsertPipeline& operator=(const InsertPipeline&) = delete;
  // Waits for the batches being sent; batches still queued and outcomes
  // not yet handed on are dropped.
  ~InsertPipeline();

  // Sends or queues one batch (an empty one is ignored). Blocks while every
  // worker is busy and a batch already waits.
  Status submit(InsertBatch batch);
  // Waits for every batch handed on and hands their outcomes on.
  Status finish();

 private:
  struct Shared;
  void run_worker();
  // Hands on the outcomes that follow those handed on already; `all` hands
  // on every one left, in order, past batches that were never sent.
  void hand_on(bool all);

  mongo::Client& client_;
  std::string db_;
  std::string coll_;
  InsertOrder order_;
  std::size_t worker_count_;
  CancelToken token_;
  Done done_;
  std::optional<mongo::Lease> lease_;  // ordered work only
  std::unique_ptr<Shared> shared_;
  std::optional<AppError> error_;
  std::uint64_t next_sequence_ = 0;  // the next batch submitted
  std::uint64_t next_to_hand_ = 0;   // the next outcome handed on
  bool finished_ = false;
};

}  // namespace mg::transfer
