#pragma once
// Work a job let go of before it ended, and the fences it keeps.
//
// Every thread of a job is an OwnedThread: its owner ends its work (cancel
// token, connection closed) and joins it. Where the work cannot be ended
// at once (a batch or a command wholly sent, whose reply is awaited: the
// server runs it whatever the client does; a connect that cannot be cut
// short; a server clean-up started at a cancel) the owner hands the thread
// over (LeftWorkKeeper::hand_over) to the keeper of left work, a thread of
// its own that joins it as soon as it has ended and is waited for by the
// program's exit (LeftWorkKeeper::end, kExitWait at the most, within the
// exit's own bound). No thread of a job is ever detached. Each application
// has one keeper, made by its runtime (app/runtime.hpp); jobs reach it
// through their context (JobContext::keeper).
//
// Work handed over with a database writes there: each of its writes
// holds the fence of what it writes at the driver's gate
// (mongo/write_gate.hpp) until its reply has come, named as the job says
// (FenceAs), and such work is never closed on a timer, since closing a
// socket does not undo bytes already sent. Every writer of the namespace
// waits for the fence first, so nothing of a cancelled job lands after a
// later writer has started. Only work that writes nothing (a command whose
// outcome nothing depends on) is closed once its bound has passed.
//
// Only the program's exit closes work that writes, when it must leave: its
// writes' outcome is then unknown, and their fences stay for the exit to
// write down (mongo::WriteFences::fenced_namespaces), since its batches may still land.
//
// The bound of work that writes nothing (kLeftWorkBound) is kept on the clock
// the keeper is made with (the application Env's), so that a test steps it
// instead of waiting. The exit's wait for left work (kExitWait) is real
// time: it waits for real threads while the process ends.
//
// Thread-safety: every function may be called from any thread; an
// OwnedThread belongs to one owner at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "core/owned_thread.hpp"
#include "core/wait.hpp"
#include "state/write_fence.hpp"

namespace mg::transfer {

// How long left work without a collection may run before it is closed.
inline constexpr std::chrono::seconds kLeftWorkBound{30};
// How long the program's exit waits for left work.
inline constexpr std::chrono::seconds kExitWait{2};
// How long before the end of that wait the work still unanswered is closed,
// so that its threads end in time to be joined.
inline constexpr std::chrono::milliseconds kExitCloseMargin{200};

// What a job's fences are called where the user sees them (an import, a
// restore): set by the job, carried by what it hands over; work handed over
// with a namespace to fence always carries its job's.
struct FenceAs {
  mongo::Writer what = mongo::Writer::import;
};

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
  // Closed at exit, and when its bound passes if it writes nothing; null:
  // ends on its own.
  std::shared_ptr<FencedWork> work;
  // The namespace fenced while it runs: `db`.`coll`, all of `db` when
  // `coll` is empty; empty `db`: it writes nothing, and fences nothing.
  std::string db;
  std::string coll;
  // How long it may run before it is closed, when it writes nothing, on
  // the keeper's clock.
  std::chrono::milliseconds bound = kLeftWorkBound;
  // How many documents it may still write, and the job that wrote them, as
  // the fence and the exit's record tell them.
  std::uint64_t documents = 0;
  FenceAs as;
};

// The keeper of left work: one thread that joins what has ended and closes
// unfenced work that has run past its bound (the fences of work that writes
// are held by its writes at the driver's gate, not here).
class LeftWorkKeeper {
 public:
  // A keeper whose bounds pass on `clock`. Its thread is made by start().
  explicit LeftWorkKeeper(std::shared_ptr<const Clock> clock);
  // Closes it (close()).
  ~LeftWorkKeeper();
  LeftWorkKeeper(const LeftWorkKeeper&) = delete;
  LeftWorkKeeper& operator=(const LeftWorkKeeper&) = delete;

  // Makes the keeper's thread unless it has one, so that no hand-over and
  // no exit needs a new thread. "noThread" when the system makes none; a
  // hand-over then tries again, and with no thread to be had it waits for
  // the work itself.
  Status start();

  // Takes `left` over; returns at once.
  void hand_over(LeftWork left);
  // A thread whose work ends on its own, with no fence.
  void hand_over(OwnedThread thread);

  // Threads handed over that have not been joined yet.
  std::size_t left() const;

  // What the program's exit does, once its jobs have ended: waits until
  // every thread handed over has ended or `deadline` passes, and joins
  // those that ended. Work wholly sent (a batch, a drop) is waited for, not
  // closed: the server runs it whatever the client does, so the program
  // ends once it has landed and none of it lands after a later run has
  // started on the collection. What still runs kExitCloseMargin before
  // `deadline` is closed (its connections), its outcome unknown, its
  // fences kept at the driver's gate for the exit's record; a server
  // clean-up, which has nothing to close, is only waited for. Returns how
  // many threads are still running.
  std::size_t end(Deadline deadline);

  // Ends as the program's exit ends it (end(), kExitWait), then stops its
  // thread and joins whatever is still running, however long that takes;
  // what is handed over afterwards is waited for by whoever hands it. The
  // end of its application (app::Runtime) and of a test.
  void close();

  // Its state and thread (left_work_keeper.cpp).
  class Core;

 private:
  struct Kept;
  std::unique_ptr<Core> core_;
};

// A job's wait until no work fences `db`.`coll` on `fences` (those of the
// client it writes with): until the replies of its batches have come,
// however long that takes, told as `writer`'s wait
// (WriteFences::wait_for_fence). `waiting` is called once, before the first
// wait, when there is one. "job.cancelled" when the token is cancelled
// first, "docs.fenceWaitCancelled" when the user cancels the wait.
Status wait_for_fences(state::WriteFences& fences, const std::string& db, const std::string& coll, mongo::Writer writer,
                       const CancelToken& token, const std::function<void()>& waiting);

}  // namespace mg::transfer
