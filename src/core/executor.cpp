#include "core/executor.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/thread_name.hpp"

namespace mg {

Executor::Executor() : Executor(Options{}) {}

Executor::Executor(Options options) : options_(std::move(options)) {}

Executor::~Executor() { shutdown(); }

Executor& Executor::shared() {
  static Executor* pool = new Executor();
  return *pool;
}

bool Executor::spawn(Task task) {
  MutexLock lock(mutex_);
  if (stopping_) return false;
  join_retired();
  queue_.push_back(std::move(task));
  // Each queued task needs an idle thread of its own; idle threads that were
  // notified but have not yet woken still count, as do the tasks they will
  // take.
  if (idle_ >= queue_.size() || threads_.size() >= std::max<std::size_t>(options_.max_threads, 1)) {
    // An idle thread takes it, or, at the ceiling, the first thread to
    // finish its task does.
    work_ready_.notify_one();
    return true;
  }
  try {
    std::thread thread([this] { worker_main(); });
    threads_.emplace(thread.get_id(), std::move(thread));
  } catch (const std::system_error&) {
    // No thread could be started. A busy thread takes the task when it is
    // free; with no thread at all, nothing ever would.
    if (threads_.empty()) {
      queue_.pop_back();
      return false;
    }
  }
  return true;
}

void Executor::worker_main() {
  set_current_thread_name(options_.thread_name);
  MutexLock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // Last resort: the task's own caller reports its failures.
      }
      // Destroy the task (and what it captured) before taking the lock.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = work_ready_.wait_for(mutex_, options_.idle_timeout,
                                      [&]() MG_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken && threads_.size() > options_.min_threads) break;
  }
  // Hand our own handle to whoever joins next; a thread cannot join itself.
  auto self = threads_.find(std::this_thread::get_id());
  if (self != threads_.end()) {
    retired_.push_back(std::move(self->second));
    threads_.erase(self);
  }
  if (stopping_ && threads_.empty()) work_ready_.notify_all();
}

void Executor::join_retired() {
  if (retired_.empty()) return;
  std::vector<std::thread> done = std::move(retired_);
  retired_.clear();
  mutex_.unlock();
  for (auto& t : done) t.join();
  mutex_.lock();
}

void Executor::shutdown() {
  MutexLock lock(mutex_);
  stopping_ = true;
  std::deque<Task> dropped = std::move(queue_);
  queue_.clear();
  work_ready_.notify_all();
  // Dropping queued tasks may run destructors that wake waiters; do it
  // without the lock.
  lock.unlock();
  dropped.clear();
  lock.lock();
  work_ready_.wait(mutex_, [&]() MG_REQUIRES(mutex_) { return threads_.empty(); });
  join_retired();
}

std::size_t Executor::thread_count() const {
  MutexLock lock(mutex_);
  return threads_.size();
}

std::size_t Executor::idle_count() const {
  MutexLock lock(mutex_);
  return idle_;
}

std::size_t Executor::queued_count() const {
  MutexLock lock(mutex_);
  return queue_.size();
}

}  // namespace mg
