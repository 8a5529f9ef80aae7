#include "transfer/insert_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "core/mutex.hpp"
#include "core/thread_name.hpp"
#include "core/wait.hpp"
#include "state/job_runner.hpp"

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

// What the workers and the owner share; the workers hold it as long as they
// run, also once the owner has walked away. Lock order: only `mutex`.
struct InsertPipeline::Shared {
  Channel<SentBatch> queue{1};
  Mutex mutex;
  CondVarAny changed;                                                    // a batch finished
  std::map<std::uint64_t, FinishedBatch> finished MG_GUARDED_BY(mutex);  // by sequence
  std::optional<AppError> error MG_GUARDED_BY(mutex);
  // Documents stored per second by one insert, smoothed; 0 until measured.
  double pace MG_GUARDED_BY(mutex) = 0;
  // Set when the owner walks away: batches still queued are dropped, and a
  // worker whose call returns after it destroys its connection.
  std::atomic<bool> abandoned{false};
};

namespace {

struct WorkerTask {
  std::shared_ptr<InsertPipeline::Shared> shared;
  std::shared_ptr<mongo::Client> client;
  std::string db;
  std::string coll;
  bool ordered = false;
  CancelToken token;
};

void run_worker(const WorkerTask& task) {
  auto& shared = *task.shared;
  std::optional<mongo::Lease> lease;
  for (;;) {
    auto sent = shared.queue.receive();
    if (!sent) return;
    FinishedBatch finished{sent->batch.size(), std::nullopt};
    auto record = [&] {
      {
        MutexLock lock(shared.mutex);
        shared.finished.emplace(sent->sequence, std::move(finished));
      }
      shared.changed.notify_all();
    };
    bool failed_before = false;
    {
      MutexLock lock(shared.mutex);
      failed_before = shared.error.has_value();
    }
    if (failed_before || task.token.is_cancelled() || shared.abandoned) {
      record();
      continue;
    }
    if (!lease) {
      auto leased = task.client->lease_own();
      if (!leased) {
        {
          MutexLock lock(shared.mutex);
          if (!shared.error) shared.error = std::move(leased).error();
        }
        record();
        continue;
      }
      lease.emplace(std::move(*leased));
    }
    const auto started = std::chrono::steady_clock::now();
    auto outcome = insert_one(*lease, task.db, task.coll, sent->batch, task.ordered);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (shared.abandoned) {
      // The owner is gone, maybe while this insert waited for the server:
      // the connection is closed rather than kept.
      std::move(*lease).discard();
      return;
    }
    {
      MutexLock lock(shared.mutex);
      if (outcome) {
        finished.outcome = std::move(*outcome);
        const double pace = static_cast<double>(finished.count) / std::max(took.count(), 1e-6);
        shared.pace = shared.pace == 0 ? pace : (shared.pace + pace) / 2;
      } else if (!shared.error) {
        shared.error = std::move(outcome).error();
      }
    }
    record();
  }
}

}  // namespace

InsertPipeline::InsertPipeline(mongo::Client& client, std::string db, std::string coll, InsertOrder order,
                               std::size_t workers, CancelToken token, Done done)
    : client_(client.shared_from_this()),
      db_(std::move(db)),
      coll_(std::move(coll)),
      order_(order),
      worker_count_(order == InsertOrder::ordered || workers == 0 ? 1 : workers),
      token_(std::move(token)),
      done_(std::move(done)),
      shared_(std::make_shared<Shared>()) {}

InsertPipeline::~InsertPipeline() {
  shared_->abandoned = true;
  shared_->queue.close();
}

void InsertPipeline::start_worker() {
  WorkerTask task{shared_, client_, db_, coll_, order_ == InsertOrder::ordered, token_};
  std::thread([task = std::move(task)] {
    set_current_thread_name("mg-insert");
    run_worker(task);
  }).detach();
  ++workers_started_;
}

std::size_t InsertPipeline::batch_documents(std::size_t most) const {
  double pace = 0;
  {
    MutexLock lock(shared_->mutex);
    pace = shared_->pace;
  }
  if (pace == 0) return std::min(most, kFirstBatchDocuments);
  const double in_time = pace * std::chrono::duration<double>(kBatchTime).count();
  const auto wanted = static_cast<std::size_t>(std::min(in_time, static_cast<double>(most)));
  return std::clamp(wanted, std::min(most, kLeastBatchDocuments), most);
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
  if (workers_started_ < worker_count_) start_worker();
  const std::uint64_t sequence = next_sequence_;
  if (shared_->queue.send(SentBatch{sequence, std::move(batch)}, token_) != SendResult::sent) {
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

Status InsertPipeline::finish() {
  if (!finished_) {
    finished_ = true;
    shared_->queue.close();
    {
      MutexLock lock(shared_->mutex);
      // Every batch submitted and not handed on yet has an outcome.
      auto all_in = [&]() MG_REQUIRES(shared_->mutex) {
        return shared_->finished.size() >= next_sequence_ - next_to_hand_;
      };
      WaitResult waited = wait_until(shared_->changed, shared_->mutex, token_, no_deadline(), all_in);
      if (waited == WaitResult::cancelled) {
        waited = wait_until(shared_->changed, shared_->mutex, std::stop_token(), deadline_after(kCancelGrace), all_in);
      }
      if (waited != WaitResult::ready) shared_->abandoned = true;
    }
    hand_on(/*all=*/true);
  }
  if (error_) return fail(*error_);
  return {};
}

}  // namespace mg::transfer
