#pragma once
// OwnedThreads: threads that do server work on the program's behalf off the
// caller's thread, with an owner that ends them and knows when they have
// ended.
//
// Each thread runs its task with the set's token bound to its driver calls
// (mongo::CancelScope): stop() cancels the token, which ends a call waiting
// for a server's reply at once and closes its connection, then waits, for a
// bounded time, until every thread has returned and joins them. A task must
// also watch token() in its own waits. Once stopped, start() refuses new
// tasks.
//
// A task's own state (what its function holds) is released on its own
// thread before the set hears that it ended, so nothing of it outlives the
// wait. A task may hold the owner of the set: the set's bookkeeping is
// shared with the threads, and a thread never joins itself.
//
// Thread-safety: every member from any thread.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "core/cancel.hpp"
#include "core/mutex.hpp"

namespace mg::monitor {

class OwnedThreads {
 public:
  OwnedThreads();
  // Stops with no wait beyond what a thread needs to see its token: the
  // owner is going, and what it left must not act for it any more.
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs `task` on a new thread named `name`; false, running nothing, once
  // stopped or when no thread can be made.
  bool start(const char* name, std::function<void()> task);
  // Cancelled by stop(): the tasks' own waits end with it.
  CancelToken token() const;
  // Cancels every task and waits up to `bound` for them to return. True when
  // all returned (and were joined); those still running after the bound are
  // let go (they end once their last uncancellable wait does).
  bool stop(std::chrono::milliseconds bound);
  // Threads started and not yet returned.
  std::size_t running() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  struct Shared {
    mutable Mutex mutex;
    CondVar ended;
    std::list<Worker> workers MG_GUARDED_BY(mutex);
    bool stopped MG_GUARDED_BY(mutex) = false;
    CancelToken token;
  };
  // Joins the threads that have returned.
  static void reap(Shared& shared) MG_REQUIRES(shared.mutex);
  std::shared_ptr<Shared> shared_;
};

}  // namespace mg::monitor
