#include "core/thread_set.hpp"

#include <system_error>

#include "core/owned_thread.hpp"
#include "core/thread_name.hpp"

namespace mg {

ThreadSet::ThreadSet() : shared_(std::make_shared<Shared>()) {}

ThreadSet::~ThreadSet() {
  auto& shared = *shared_;
  MutexLock lock(shared.mutex);
  shared.closed = true;
  reap(shared);
  // What still runs holds the bookkeeping and ends on its own; its owner
  // is gone, so nobody is left to join it.
  for (auto& worker : shared.workers) {
    if (worker.thread.joinable()) worker.thread.detach();
  }
}

void ThreadSet::reap(Shared& shared) {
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

Status ThreadSet::start(std::string_view name, std::function<void()> task) {
  auto shared = shared_;
  MutexLock lock(shared->mutex);
  if (shared->closed) return fail(other_error("the owner of these threads is ending"));
  TRY(detail::refused_for_tests(name));
  reap(*shared);
  auto worker = shared->workers.emplace(shared->workers.end());
  try {
    // The thread marks its entry only under the lock, which is held until
    // the entry has its thread.
    worker->thread = std::thread([shared, worker, name = std::string(name), task = std::move(task)]() mutable {
      set_current_thread_name(name);
      try {
        task();
      } catch (...) {
        // A task's failure ends only the task.
      }
      task = nullptr;
      MutexLock done_lock(shared->mutex);
      worker->done = true;
      shared->ended.notify_all();
    });
  } catch (const std::system_error& e) {
    shared->workers.erase(worker);
    return fail(no_thread_error(name, e));
  }
  return {};
}

void ThreadSet::close() {
  MutexLock lock(shared_->mutex);
  shared_->closed = true;
}

bool ThreadSet::wait(std::chrono::milliseconds bound) {
  auto& shared = *shared_;
  MutexLock lock(shared.mutex);
  auto self = std::this_thread::get_id();
  bool all = shared.ended.wait_for(shared.mutex, bound, [&]() MG_REQUIRES(shared.mutex) {
    for (const auto& worker : shared.workers) {
      if (!worker.done && worker.thread.get_id() != self) return false;
    }
    return true;
  });
  reap(shared);
  return all;
}

bool ThreadSet::stop(std::chrono::milliseconds bound) {
  close();
  return wait(bound);
}

std::size_t ThreadSet::running() const {
  MutexLock lock(shared_->mutex);
  std::size_t n = 0;
  for (const auto& worker : shared_->workers) n += worker.done ? 0 : 1;
  return n;
}

}  // namespace mg
