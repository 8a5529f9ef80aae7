#include "transfer/insert_pipeline.hpp"

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "core/mutex.hpp"
#include "core/thread_name.hpp"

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
// before it, cancellation) or its insert failed.
struct FinishedBatch {
  std::uint64_t count = 0;
  std::optional<BatchOutcome> outcome;
};

// What the workers and the owner share. Lock order: only `mutex`.
struct InsertPipeline::Shared {
  Channel<SentBatch> queue{1};
  Mutex mutex;
  std::map<std::uint64_t, FinishedBatch> finished MG_GUARDED_BY(mutex);  // by sequence
  std::optional<AppError> error MG_GUARDED_BY(mutex);
  std::vector<std::thread> workers;
  // Set when the owner gives up: batches still queued are dropped.
  std::atomic<bool> abandoned{false};
};

InsertPipeline::InsertPipeline(mongo::Client& client, std::string db, std::string coll, InsertOrder order,
                               std::size_t workers, CancelToken token, Done done)
    : client_(client),
      db_(std::move(db)),
      coll_(std::move(coll)),
      order_(order),
      worker_count_(workers == 0 ? 1 : workers),
      token_(std::move(token)),
      done_(std::move(done)),
      shared_(std::make_unique<Shared>()) {}

InsertPipeline::~InsertPipeline() {
  shared_->abandoned = true;
  shared_->queue.close();
  for (auto& w : shared_->workers) w.join();
}

void InsertPipeline::run_worker() {
  set_current_thread_name("mg-insert");
  std::optional<mongo::Lease> lease;
  for (;;) {
    auto sent = shared_->queue.receive();
    if (!sent) return;
    FinishedBatch finished{sent->batch.size(), std::nullopt};
    auto record = [&] {
      MutexLock lock(shared_->mutex);
      shared_->finished.emplace(sent->sequence, std::move(finished));
    };
    bool failed_before = false;
    {
      MutexLock lock(shared_->mutex);
      failed_before = shared_->error.has_value();
    }
    if (failed_before || token_.is_cancelled() || shared_->abandoned) {
      record();
      continue;
    }
    if (!lease) {
      auto leased = client_.lease();
      if (!leased) {
        {
          MutexLock lock(shared_->mutex);
          if (!shared_->error) shared_->error = std::move(leased).error();
        }
        record();
        continue;
      }
      lease.emplace(std::move(*leased));
    }
    auto outcome = insert_one(*lease, db_, coll_, sent->batch, /*ordered=*/false);
    if (outcome) {
      finished.outcome = std::move(*outcome);
    } else {
      MutexLock lock(shared_->mutex);
      if (!shared_->error) shared_->error = std::move(outcome).error();
    }
    record();
  }
}

void InsertPipeline::hand_on(bool all) {
  std::vector<FinishedBatch> ready;
  {
    MutexLock lock(shared_->mutex);
    // Outcomes go on in the order the batches were submitted: a batch that
    // finished early waits for those before it.
    auto it = shared_->finished.begin();
    while (it != shared_->finished.end() && (all || it->first == next_to_hand_)) {
      next_to_hand_ = it->first + 1;
      ready.push_back(std::move(it->second));
      it = shared_->finished.erase(it);
    }
    if (shared_->error && !error_) error_ = shared_->error;
  }
  for (const auto& f : ready) {
    if (f.outcome) done_(f.count, *f.outcome);
  }
}

Status InsertPipeline::submit(InsertBatch batch) {
  if (batch.empty()) return {};
  if (error_) return fail(*error_);
  if (order_ == InsertOrder::ordered) {
    if (!lease_) lease_.emplace(TRY(client_.lease()));
    auto outcome = insert_one(*lease_, db_, coll_, batch, /*ordered=*/true);
    if (!outcome) {
      error_ = outcome.error();
      return fail(std::move(outcome).error());
    }
    done_(batch.size(), *outcome);
    return {};
  }
  if (shared_->workers.size() < worker_count_) shared_->workers.emplace_back([this] { run_worker(); });
  (void)shared_->queue.send(SentBatch{next_sequence_++, std::move(batch)});
  hand_on(/*all=*/false);
  if (error_) return fail(*error_);
  return {};
}

Status InsertPipeline::finish() {
  if (!finished_) {
    finished_ = true;
    shared_->queue.close();
    for (auto& w : shared_->workers) w.join();
    shared_->workers.clear();
    lease_.reset();
    hand_on(/*all=*/true);
  }
  if (error_) return fail(*error_);
  return {};
}

}  // namespace mg::transfer
