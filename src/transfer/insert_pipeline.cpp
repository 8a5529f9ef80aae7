#include "transfer/insert_pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "core/channel.hpp"
#include "core/mutex.hpp"
#include "core/wait.hpp"
#include "mongo/write_gate.hpp"
#include "state/job_runner.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {

void InsertBatch::add(std::span<const std::uint8_t> document) {
  offsets_.push_back(data_.size());
  data_.insert(data_.end(), document.begin(), document.end());
}

std::vector<bson_t> InsertBatch::views() const {
  std::vector<bson_t> out(offsets_.size());
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    const std::size_t end = i + 1 < offsets_.size() ? offsets_[i + 1] : data_.size();
    bson_init_static(&out[i], data_.data() + offsets_[i], end - offsets_[i]);
  }
  return out;
}

namespace {

Result<BatchOutcome> insert_one(mongo::Lease& lease, const std::string& db, const std::string& coll,
                                const InsertBatch& batch, bool ordered) {
  std::vector<bson_t> views = batch.views();
  std::vector<const bson_t*> pointers(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) pointers[i] = &views[i];
  return insert_batch(lease, db, coll, pointers, ordered);
}

}  // namespace

// One batch on its way: its place in the order of submission.
struct SentBatch {
  std::uint64_t sequence = 0;
  InsertBatch batch;
};

// What became of one batch; no outcome when it was never sent (a failure
// before it, cancellation) or its insert failed. `unknown`: it was wholly
// sent and its reply never came.
struct FinishedBatch {
  std::uint64_t count = 0;
  std::optional<BatchOutcome> outcome;
  bool unknown = false;
};

// A batch a worker is inserting.
struct InHand {
  std::uint64_t sequence = 0;
  std::uint64_t count = 0;
  std::shared_ptr<mongo::ConnectionGate> gate;
};

// What the workers and the owner share; the workers hold it as long as they
// run, also once the owner is gone (the keeper of left work then holds it
// too). Lock order: only `mutex`.
struct InsertPipeline::Shared final : FencedWork {
  Channel<SentBatch> queue{1};
  Mutex mutex;
  CondVarAny changed;                                                    // a batch finished, a worker ended
  std::map<std::uint64_t, FinishedBatch> finished MG_GUARDED_BY(mutex);  // by sequence
  std::map<std::size_t, InHand> in_hand MG_GUARDED_BY(mutex);            // by worker
  std::optional<AppError> error MG_GUARDED_BY(mutex);
  // Bytes of the batches submitted and not yet finished.
  std::size_t bytes_on_their_way MG_GUARDED_BY(mutex) = 0;
  // Set by a cancel: no batch starts any more.
  bool stopping MG_GUARDED_BY(mutex) = false;
  std::size_t live_workers MG_GUARDED_BY(mutex) = 0;

  // Every worker has ended.
  bool settled() MG_REQUIRES(mutex) { return live_workers == 0; }
  // Ends the batches still on their way, wholly sent or not.
  void close() override {
    std::vector<std::shared_ptr<mongo::ConnectionGate>> gates;
    {
      MutexLock lock(mutex);
      stopping = true;
      for (const auto& [worker, hand] : in_hand) gates.push_back(hand.gate);
    }
    queue.close();
    for (const auto& gate : gates) gate->close();
  }
};

namespace {

struct WorkerTask {
  std::shared_ptr<InsertPipeline::Shared> shared;
  std::shared_ptr<mongo::Client> client;
  std::string db;
  std::string coll;
  bool ordered = false;
  std::size_t index = 0;
  // The job's name and token, which its writes carry.
  mongo::Writer what = mongo::Writer::import;
  CancelToken token;
};

void run_worker(const WorkerTask& task) {
  auto& shared = *task.shared;
  const mongo::WriterScope writer(task.what, task.what, task.token);
  std::optional<mongo::Lease> lease;
  for (;;) {
    auto sent = shared.queue.receive();
    if (!sent) break;
    FinishedBatch finished{sent->batch.size(), std::nullopt, false};
    auto record = [&] {
      {
        MutexLock lock(shared.mutex);
        shared.bytes_on_their_way -= sent->batch.bytes();
        shared.in_hand.erase(task.index);
        shared.finished.emplace(sent->sequence, std::move(finished));
      }
      shared.changed.notify_all();
    };
    bool skip = false;
    {
      MutexLock lock(shared.mutex);
      skip = shared.error.has_value() || shared.stopping;
    }
    if (!skip && !lease) {
      auto leased = task.client->lease_own();
      if (!leased) {
        MutexLock lock(shared.mutex);
        if (!shared.error) shared.error = std::move(leased).error();
        skip = true;
      } else {
        lease.emplace(std::move(*leased));
      }
    }
    if (!skip) {
      // Armed before it is shown: a cancel that sees it stops it.
      lease->gate()->arm();
      MutexLock lock(shared.mutex);
      skip = shared.stopping;
      if (!skip) shared.in_hand[task.index] = InHand{sent->sequence, finished.count, lease->gate()};
    }
    if (skip) {
      record();
      continue;
    }
    auto outcome = insert_one(*lease, task.db, task.coll, sent->batch, task.ordered);
    const auto& gate = *lease->gate();
    {
      MutexLock lock(shared.mutex);
      if (outcome) {
        finished.outcome = std::move(*outcome);
      } else {
        // Sent whole, then the connection ended: stored or not.
        if (gate.data_sent()) finished.unknown = true;
        // A cancel's stop is no failure; a disconnect's close is.
        if (!shared.stopping && !shared.error) {
          shared.error =
              gate.closed() || task.client->is_shut_down() ? AppError("conn.notConnected") : std::move(outcome).error();
        }
      }
    }
    const bool ended = gate.stopped();
    record();
    if (ended) {
      // Its sockets are shut: the connection is of no further use.
      std::move(*lease).discard();
      lease.reset();
    }
  }
  lease.reset();
  {
    MutexLock lock(shared.mutex);
    --shared.live_workers;
  }
  shared.changed.notify_all();
}

}  // namespace

InsertPipeline::InsertPipeline(mongo::Client& client, LeftWorkKeeper& keeper, std::string db, std::string coll,
                               InsertOrder order, CancelToken token, Done done, FenceAs as, std::string fence_coll)
    : client_(client.shared_from_this()),
      keeper_(keeper),
      db_(std::move(db)),
      coll_(std::move(coll)),
      fence_coll_(fence_coll.empty() ? coll_ : std::move(fence_coll)),
      as_(as),
      order_(order),
      token_(std::move(token)),
      done_(std::move(done)),
      shared_(std::make_shared<Shared>()) {}

InsertPipeline::~InsertPipeline() {
  if (!finished_) stop();
}

Status InsertPipeline::start_worker() {
  WorkerTask task{shared_, client_, db_, coll_, order_ == InsertOrder::ordered, workers_.size(), as_.what, token_};
  {
    MutexLock lock(shared_->mutex);
    ++shared_->live_workers;
  }
  auto started = OwnedThread::start("mg-insert", [task = std::move(task)] { run_worker(task); });
  if (!started) {
    {
      MutexLock lock(shared_->mutex);
      --shared_->live_workers;
    }
    // With no worker to take the batches the job fails.
    return fail(std::move(started).error());
  }
  workers_.push_back(std::move(*started));
  return {};
}

void InsertPipeline::join_workers() {
  for (OwnedThread& worker : workers_) worker.join();
  workers_.clear();
}

namespace {

// The outcomes that follow those handed on already (`all`: every one left,
// in order, past batches that were never sent).
std::vector<FinishedBatch> take_finished(InsertPipeline::Shared& shared, std::uint64_t& next_to_hand,
                                         std::optional<AppError>& error, bool all) MG_REQUIRES(shared.mutex) {
  std::vector<FinishedBatch> ready;
  // Outcomes go on in the order the batches were submitted: a batch that
  // finished early waits for those before it.
  auto it = shared.finished.begin();
  while (it != shared.finished.end() && (all || it->first == next_to_hand)) {
    next_to_hand = it->first + 1;
    ready.push_back(std::move(it->second));
    it = shared.finished.erase(it);
  }
  if (shared.error && !error) error = shared.error;
  return ready;
}

}  // namespace

void InsertPipeline::deliver(const std::vector<FinishedBatch>& ready) {
  for (const auto& f : ready) {
    if (f.outcome) done_(f.count, *f.outcome);
    if (f.unknown) unknown_ += f.count;
  }
}

void InsertPipeline::hand_on(bool all) {
  std::vector<FinishedBatch> ready;
  {
    MutexLock lock(shared_->mutex);
    ready = take_finished(*shared_, next_to_hand_, error_, all);
  }
  deliver(ready);
}

Status InsertPipeline::submit(InsertBatch batch) {
  if (batch.empty()) return {};
  if (error_) return fail(*error_);
  // One worker, started with the first batch: batches go one at a time.
  if (workers_.empty() && next_sequence_ == 0) TRY(start_worker());
  const std::size_t bytes = batch.bytes();
  {
    // A batch goes on while the bytes on their way leave room for it, and
    // always when none are.
    MutexLock lock(shared_->mutex);
    const WaitResult room =
        wait_until(shared_->changed, shared_->mutex, token_, no_deadline(), [&]() MG_REQUIRES(shared_->mutex) {
          return shared_->bytes_on_their_way == 0 || shared_->bytes_on_their_way + bytes <= kMostBytesOnTheirWay;
        });
    if (room != WaitResult::ready) return fail(state::job_cancelled());
    shared_->bytes_on_their_way += bytes;
  }
  const std::uint64_t sequence = next_sequence_;
  if (shared_->queue.send(SentBatch{sequence, std::move(batch)}, token_) != SendResult::sent) {
    MutexLock lock(shared_->mutex);
    shared_->bytes_on_their_way -= bytes;
    return fail(state::job_cancelled());
  }
  ++next_sequence_;
  if (order_ == InsertOrder::ordered) {
    // One batch at a time: its outcome decides whether another follows.
    MutexLock lock(shared_->mutex);
    const WaitResult waited =
        wait_until(shared_->changed, shared_->mutex, token_, no_deadline(), [&]() MG_REQUIRES(shared_->mutex) {
          return shared_->finished.contains(sequence) || shared_->error.has_value();
        });
    if (waited != WaitResult::ready) return fail(state::job_cancelled());
  }
  hand_on(/*all=*/false);
  if (error_) return fail(*error_);
  return {};
}

void InsertPipeline::stop() {
  finished_ = true;
  std::vector<std::shared_ptr<mongo::ConnectionGate>> gates;
  {
    MutexLock lock(shared_->mutex);
    shared_->stopping = true;
    for (const auto& [worker, hand] : shared_->in_hand) gates.push_back(hand.gate);
  }
  // Batches still queued are never sent.
  shared_->queue.close();
  for (const auto& gate : gates) (void)gate->stop_unsent();
  std::vector<FinishedBatch> ready;
  bool unsettled = false;
  {
    MutexLock lock(shared_->mutex);
    // The stopped batches come back at once; those wholly sent get the
    // grace to be answered.
    (void)wait_until(shared_->changed, shared_->mutex, std::stop_token(), deadline_after(kCancelGrace),
                     [&]() MG_REQUIRES(shared_->mutex) { return shared_->in_hand.empty(); });
    ready = take_finished(*shared_, next_to_hand_, error_, /*all=*/true);
    for (const auto& [worker, hand] : shared_->in_hand) unknown_ += hand.count;
    unsettled = !shared_->settled();
  }
  if (unsettled) {
    // Batches wholly sent and still unanswered: their workers go to the
    // keeper of left work, which fences the collection until they end.
    LeftWork left;
    left.threads = std::exchange(workers_, {});
    left.work = shared_;
    left.db = db_;
    left.coll = fence_coll_;
    left.documents = unknown_;
    left.as = as_;
    keeper_.hand_over(std::move(left));
  } else {
    join_workers();
  }
  deliver(ready);
}

AppError with_unknown(AppError error, std::uint64_t unknown) {
  if (unknown > 0) error.with_param("unknown", unknown);
  return error;
}

AppError InsertPipeline::ended_by(AppError error, std::uint64_t unknown_before) {
  if (!finished_) stop();
  return with_unknown(std::move(error), unknown_before + unknown_);
}

Status InsertPipeline::finish() {
  if (!finished_) {
    shared_->queue.close();
    for (;;) {
      bool cancelled = false;
      bool done = false;
      {
        MutexLock lock(shared_->mutex);
        // The next outcome in order, or the end: every batch handed on and
        // every worker ended. Outcomes go on as they come, so that progress
        // moves during the last batches too.
        auto ready = [&]() MG_REQUIRES(shared_->mutex) {
          return shared_->finished.contains(next_to_hand_) ||
                 (next_to_hand_ + shared_->finished.size() >= next_sequence_ && shared_->settled());
        };
        cancelled = wait_until(shared_->changed, shared_->mutex, token_, no_deadline(), ready) != WaitResult::ready;
        done = !cancelled && next_to_hand_ + shared_->finished.size() >= next_sequence_ && shared_->settled();
      }
      if (cancelled) {
        stop();
        break;
      }
      if (done) {
        finished_ = true;
        join_workers();
        hand_on(/*all=*/true);
        break;
      }
      hand_on(/*all=*/false);
    }
  }
  if (error_) return fail(*error_);
  return {};
}

}  // namespace mg::transfer
