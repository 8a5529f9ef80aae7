#pragma once
// ThreadSet: threads that one owner starts, and whose end it knows.
//
// The owner ends the threads' work its own way (a token, a process killed, a
// socket shut) and then waits, for a bounded time, until they have returned;
// those that returned are joined. A thread that the wait's bound passed is
// still the set's: a later wait or running() sees it, and it is joined
// once it has returned. Only when the set itself goes while one still runs
// is that thread let go, with the bookkeeping it needs kept alive.
//
// A task's own state (what its function holds) is released on its own
// thread before the set hears that it ended, so nothing of it outlives the
// wait. A task may hold the set's owner: the bookkeeping is shared with the
// threads, and a thread never waits for or joins itself.
//
// Thread-safety: every member from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "core/mutex.hpp"

namespace mg {

class ThreadSet {
 public:
  ThreadSet();
  // Joins what has returned; lets go of what still runs (see above).
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Runs `task` on a new thread named `name`. Refuses, running nothing
  // (`task` is destroyed on the caller's thread), with "noThread" when the
  // system makes no thread, and with "other" once the set is closed (its
  // owner is ending).
  Status start(std::string_view name, std::function<void()> task);
  // Refuses every later start.
  void close();
  // Waits up to `bound` until every thread (the caller's own aside) has
  // returned, and joins those that have. True when none is left running.
  bool wait(std::chrono::milliseconds bound);
  // close(), then wait(bound).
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
    bool closed MG_GUARDED_BY(mutex) = false;
  };
  // Joins the threads that have returned.
  static void reap(Shared& shared) MG_REQUIRES(shared.mutex);
  std::shared_ptr<Shared> shared_;
};

}  // namespace mg
