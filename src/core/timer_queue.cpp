#include "core/timer_queue.hpp"

#include <vector>

namespace mg {

TimerQueue::TimerQueue(std::shared_ptr<const Clock> clock, std::string thread_name)
    : clock_(std::move(clock)), thread_name_(std::move(thread_name)) {}

TimerQueue::~TimerQueue() {
  OwnedThread thread;
  std::map<std::pair<Deadline, std::uint64_t>, Callback> dropped;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    wake_.cancel();
    changed_.notify_all();
    thread = std::move(thread_);
    dropped.swap(callbacks_);
  }
  // Dropped callbacks may own what wakes others; released without the lock.
  dropped.clear();
  if (thread.joinable()) thread.join();
}

TimerQueue::Handle TimerQueue::at(Deadline when, Callback callback) {
  MutexLock lock(mutex_);
  Handle handle{when, ++next_id_};
  if (stopping_) return handle;
  if (!thread_.joinable()) {
    // Refused, the callback waits for the next one that finds a thread.
    if (auto started = OwnedThread::start(thread_name_, [this] { run(); })) thread_ = std::move(*started);
  }
  const bool soonest = callbacks_.empty() || std::pair(when, handle.id) < callbacks_.begin()->first;
  callbacks_.emplace(std::pair(when, handle.id), std::move(callback));
  if (soonest) {
    // The thread sleeps until a later time, or waits for any callback.
    wake_.cancel();
    changed_.notify_all();
  }
  return handle;
}

bool TimerQueue::cancel(const Handle& handle) {
  Callback removed;
  MutexLock lock(mutex_);
  auto it = callbacks_.find(std::pair(handle.when, handle.id));
  if (it == callbacks_.end()) return false;
  removed = std::move(it->second);
  callbacks_.erase(it);
  // Released after the lock (declared before it): it may own anything.
  return true;
}

std::size_t TimerQueue::pending() const {
  MutexLock lock(mutex_);
  return callbacks_.size();
}

std::optional<Deadline> TimerQueue::next_due() const {
  MutexLock lock(mutex_);
  if (callbacks_.empty()) return std::nullopt;
  return callbacks_.begin()->first.first;
}

void TimerQueue::run() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    if (callbacks_.empty()) {
      changed_.wait(mutex_, [&]() MG_REQUIRES(mutex_) { return stopping_ || !callbacks_.empty(); });
      continue;
    }
    auto first = callbacks_.begin();
    const Deadline when = first->first.first;
    if (clock_->now() >= when) {
      Callback callback = std::move(first->second);
      callbacks_.erase(first);
      lock.unlock();
      try {
        callback();
      } catch (...) {
        // A callback reports its own failures; this keeps the thread.
      }
      callback = nullptr;
      lock.lock();
      continue;
    }
    wake_ = CancelToken();
    const CancelToken wake = wake_;
    lock.unlock();
    (void)clock_->sleep_until(when, wake);
    lock.lock();
  }
}

}  // namespace mg
