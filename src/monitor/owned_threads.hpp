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
// The threads are a ThreadSet's (core/thread_set.hpp): a task's own state
// is released before the set hears that it ended, and a task may hold the
// owner of the set.
//
// Thread-safety: every member from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/thread_set.hpp"

namespace mg::monitor {

class OwnedThreads {
 public:
  OwnedThreads();
  // Stops with no wait beyond what a thread needs to see its token: the
  // owner is going, and what it left must not act for it any more.
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs `task` on a new thread named `name`; refuses, running nothing, once
  // stopped or with "noThread" when no thread can be made (ThreadSet::start).
  Status start(std::string_view name, std::function<void()> task);
  // Cancelled by stop(): the tasks' own waits end with it.
  CancelToken token() const;
  // Cancels every task and waits up to `bound` for them to return. True when
  // all returned (and were joined); those still running after the bound stay
  // the set's (a later stop joins them) until the set goes, when they are
  // let go (they end once their last uncancellable wait does).
  bool stop(std::chrono::milliseconds bound);
  // Waits up to `bound`, cancelling nothing, until every task has returned;
  // true when all have (and were joined).
  bool wait(std::chrono::milliseconds bound);
  // Threads started and not yet returned.
  std::size_t running() const;

 private:
  ThreadSet threads_;
  CancelToken token_;
};

}  // namespace mg::monitor
