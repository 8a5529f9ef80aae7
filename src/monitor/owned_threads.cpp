#include "monitor/owned_threads.hpp"

#include <pthread.h>

#include <system_error>

#include "mongo/cancel_scope.hpp"

namespace mg::monitor {

OwnedThreads::OwnedThreads() : shared_(std::make_shared<Shared>()) {}

OwnedThreads::~OwnedThreads() { (void)stop(std::chrono::milliseconds(0)); }

CancelToken OwnedThreads::token() const { return shared_->token; }

void OwnedThreads::reap(Shared& shared) {
  for (auto it = shared.workers.begin(); it != shared.workers.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // The last holder of the owner may drop it on a thread of the set: that
    // thread is on its way out and is not waited for by itself.
    if (it->thread.get_id() == std::this_thread::get_id()) {
      it->thread.detach();
    } else if (it->thread.joinable()) {
      it->thread.join();
    }
    it = shared.workers.erase(it);
  }
}

bool OwnedThreads::start(const char* name, std::function<void()> task) {
  auto shared = shared_;
  MutexLock lock(shared->mutex);
  if (shared->stopped) return false;
  reap(*shared);
  auto worker = shared->workers.emplace(shared->workers.end());
  try {
    // The thread marks its entry only under the lock, which is held until
    // the entry has its thread.
    worker->thread = std::thread([shared, worker, name, task = std::move(task)]() mutable {
      pthread_setname_np(pthread_self(), name);
      {
        mongo::CancelScope scope(shared->token);
        try {
          task();
        } catch (...) {
          // A task's failure ends only the task.
        }
        task = nullptr;
      }
      MutexLock done_lock(shared->mutex);
      worker->done = true;
      shared->ended.notify_all();
    });
  } catch (const std::system_error&) {
    shared->workers.erase(worker);
    return false;
  }
  return true;
}

bool OwnedThreads::stop(std::chrono::milliseconds bound) {
  auto shared = shared_;
  shared->token.cancel();
  MutexLock lock(shared->mutex);
  shared->stopped = true;
  auto self = std::this_thread::get_id();
  // A thread of the set that stops it does not wait for itself.
  bool all = shared->ended.wait_for(shared->mutex, bound, [&]() MG_REQUIRES(shared->mutex) {
    for (const auto& worker : shared->workers) {
      if (!worker.done && worker.thread.get_id() != self) return false;
    }
    return true;
  });
  reap(*shared);
  // Left: the calling thread's own entry, and past the bound what still
  // runs, which keeps the bookkeeping alive and ends on its own.
  for (auto& worker : shared->workers) {
    if (worker.thread.joinable()) worker.thread.detach();
  }
  return all;
}

std::size_t OwnedThreads::running() const {
  MutexLock lock(shared_->mutex);
  std::size_t n = 0;
  for (const auto& worker : shared_->workers) n += worker.done ? 0 : 1;
  return n;
}

}  // namespace mg::monitor
