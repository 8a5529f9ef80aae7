#pragma once
// Fences on collections: work that a cancelled job left on its way into a
// collection (batches or commands wholly sent, whose replies are awaited:
// the server runs them whatever the client does) keeps the collection
// fenced until it has ended, or until its bound has passed and it is ended
// by closing its connections. A job that drops or writes the collection
// waits for the fence first (wait_for_fences), so nothing of a cancelled
// job lands after a later one has started.
//
// Collections are told apart by their namespace alone: two connection
// strings may name one server (an alias, a relay), and a fence that holds a
// job on another server's collection of the same name costs a wait, while
// one that misses a server lets a cancelled job's batches land after the
// next job's drop.
//
// Thread-safety: every function may be called from any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/wait.hpp"

namespace mg::transfer {

// How long left work keeps its collection fenced at the most.
inline constexpr std::chrono::seconds kFenceBound{30};

// Work left on its way, as its owner sees it.
class FencedWork {
 public:
  virtual ~FencedWork() = default;
  // Waits until the work has ended, the token is cancelled or the deadline
  // passes.
  virtual WaitResult wait_ended(const CancelToken& token, Deadline deadline) = 0;
  // Ends the work now (its connections closed).
  virtual void close() = 0;
};

// Fences `db`.`coll` while `work` runs, for
// kFenceBound at the most.
void hold_fence(const std::string& db, const std::string& coll, std::shared_ptr<FencedWork> work);

// Waits until the work fencing `db`.`coll` has ended; work whose bound
// passes is closed (and waited for a few seconds more). `waiting` is called
// once, before the first wait, when there is one. "job.cancelled" when the
// token is cancelled first.
Status wait_for_fences(const std::string& db, const std::string& coll, const CancelToken& token,
                       const std::function<void()>& waiting);

// A piece of work's end, for work that one thread runs: the thread calls
// end() as its last act.
class WorkEnd {
 public:
  void end();
  bool ended() const;
  WaitResult wait(const CancelToken& token, Deadline deadline);

 private:
  mutable Mutex mutex_;
  CondVarAny changed_;
  bool ended_ MG_GUARDED_BY(mutex_) = false;
};

}  // namespace mg::transfer
