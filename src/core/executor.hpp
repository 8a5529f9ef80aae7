#pragma once
// Executor: the pool on which commands and jobs run their blocking work.
//
// The database driver, files and child processes block their thread, so a
// task does not wait for a free thread while the pool is below its ceiling:
// when a task arrives while every thread is busy, a new thread starts. At the
// ceiling, tasks wait in arrival order until a thread is free (back-pressure),
// so no burst of work can start threads without bound; work that waits on
// other tasks must be able to do that work itself (see the stage previews).
// Threads idle for longer than the idle timeout retire, down to a floor that
// always stays. Every thread is named (at most 15 characters).
//
// An exception escaping a task is caught and dropped: callers catch and
// report their own; this is only the last resort that keeps the process up.
//
// Thread safety: every member may be called from any thread, tasks included,
// except that shutdown() must not be called from a task of the same pool.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/mutex.hpp"

namespace mg {

class Executor {
 public:
  using Task = std::move_only_function<void()>;

  struct Options {
    std::size_t min_threads = 4;                     // threads kept while idle
    std::size_t max_threads = 128;                   // ceiling; further tasks wait in the queue
    std::chrono::milliseconds idle_timeout{30'000};  // idle time before a thread above the floor retires
    std::string thread_name = "mg-worker";
  };

  Executor();
  explicit Executor(Options options);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  // Shuts down (see shutdown()).
  ~Executor();

  // The process-wide pool. Never destroyed: threads still blocked in a task
  // at exit must not hold the process open; call shutdown() for a clean end.
  static Executor& shared();

  // Runs `task` on a pool thread, starting one when none is idle and the
  // ceiling allows; otherwise the task waits its turn. Returns false,
  // dropping the task unrun, after shutdown() has begun or when the system
  // refuses to start the first thread.
  bool spawn(Task task);

  // Refuses new tasks, drops queued tasks that have not started, waits for
  // running tasks to end and joins every thread. Idempotent.
  void shutdown();

  // Live threads, and those of them waiting for work (for tests and
  // diagnostics; the values may change at once).
  std::size_t thread_count() const;
  std::size_t idle_count() const;
  // Tasks waiting for a thread.
  std::size_t queued_count() const;

 private:
  void worker_main() MG_EXCLUDES(mutex_);
  // Joins the retired threads with mutex_ released meanwhile.
  void join_retired() MG_REQUIRES(mutex_);

  const Options options_;
  mutable Mutex mutex_;
  CondVar work_ready_;
  std::deque<Task> queue_ MG_GUARDED_BY(mutex_);
  std::unordered_map<std::thread::id, std::thread> threads_ MG_GUARDED_BY(mutex_);
  std::vector<std::thread> retired_ MG_GUARDED_BY(mutex_);  // exited (or exiting) threads still to join
  std::size_t idle_ MG_GUARDED_BY(mutex_) = 0;
  bool stopping_ MG_GUARDED_BY(mutex_) = false;
};

}  // namespace mg
