#pragma once
// Work a job let go of before it ended, and the fences it keeps.
//
// Every thread of a job is an OwnedThread: its owner ends its work (cancel
// token, connection closed) and joins it. Where the work cannot be ended
// at once (a batch or a command wholly sent, whose reply is awaited: the
// server runs it whatever the client does; a connect that cannot be cut
// short; a server clean-up started at a cancel) the owner hands the thread
// over (hand_over) to the keeper of left work, a thread of its own that
// joins it as soon as it has ended, closes its work (FencedWork::close) once
// its bound has passed, and is waited for by the program's exit
// (wait_for_left_work, kExitWait at the most, within the exit's own bound).
// No thread of a job is ever detached.
//
// Work handed over with a collection keeps that collection fenced until
// its threads have ended, or until kFenceBound has passed and the work was
// closed (and waited for kClosedWait more). A job that drops or writes the
// collection waits for the fence first (wait_for_fences), so nothing of a
// cancelled job lands after a later one has started.
//
// Collections are told apart by their namespace alone: two connection
// strings may name one server (an alias, a relay), and a fence that holds a
// job on another server's collection of the same name costs a wait, while
// one that misses a server lets a cancelled job's batches land after the
// next job's drop.
//
// Thread-safety: every function may be called from any thread; an
// OwnedThread belongs to one owner at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "core/owned_thread.hpp"
#include "core/wait.hpp"

namespace mg::transfer {

// How long left work keeps its collection fenced at the most before it is
// closed.
inline constexpr std::chrono::seconds kFenceBound{30};
// How long closed work is waited for before its fence is lifted (only a
// connect that cannot be cut short lasts longer).
inline constexpr std::chrono::seconds kClosedWait{5};
// How long the program's exit waits for left work.
inline constexpr std::chrono::seconds kExitWait{2};
// How long before the end of that wait the work still unanswered is closed,
// so that its threads end in time to be joined.
inline constexpr std::chrono::milliseconds kExitCloseMargin{200};

// Work on its way, as its owner sees it.
class FencedWork {
 public:
  virtual ~FencedWork() = default;
  // Ends the work now (its connections closed).
  virtual void close() = 0;
};

// What an owner hands over.
struct LeftWork {
  // The threads that run it; joined once each has ended.
  std::vector<OwnedThread> threads;
  // Closed when its bound passes (and at exit); null: ends on its own.
  std::shared_ptr<FencedWork> work;
  // The collection fenced while it runs; empty `coll`: none.
  std::string db;
  std::string coll;
  // How long it may run before it is closed.
  std::chrono::milliseconds bound = kFenceBound;
};

// Hands `left` to the keeper; returns at once.
void hand_over(LeftWork left);
// A thread whose work ends on its own, with no fence.
void hand_over(OwnedThread thread);

// Waits until no work fences `db`.`coll` (kFenceBound + kClosedWait at the
// most). `waiting` is called once, before the first wait, when there is
// one. "job.cancelled" when the token is cancelled first.
Status wait_for_fences(const std::string& db, const std::string& coll, const CancelToken& token,
                       const std::function<void()>& waiting);

// Threads handed over that have not been joined yet.
std::size_t left_threads();

// What the program's exit does, once its jobs have ended: waits until every
// thread handed over has ended or `deadline` passes, and joins those that
// ended. Work wholly sent (a batch, a drop) is waited for, not closed: the
// server runs it whatever the client does, so the program ends once it has
// landed and none of it lands after a later run has started on the
// collection. What still runs kExitCloseMargin before `deadline` is closed
// (its connections), its outcome unknown; a server clean-up, which has
// nothing to close, is only waited for. Returns how many threads are still
// running.
std::size_t wait_for_left_work(Deadline deadline);

// How a process that ran jobs ends, once it has waited for their left work:
// returns when no thread handed over still runs. Otherwise that thread is
// inside the driver, and returning from main would run the process's exit
// clean-up under it (the driver library's destructor tears its globals down,
// the crypto library's exit handler frees its state), so the process ends
// here with `status`, its standard streams flushed, without that clean-up.
void end_process_if_work_left(int status);

}  // namespace mg::transfer
