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
//
// Share: one kind of caller's part of a pool (the page's calls, the
// window's, the copilot's tools, the agents'), so that one kind's slow work
// never keeps another kind's quick work waiting. At most `max_running` of a
// share's tasks run at once and at most `max_queued` wait for their turn, in
// arrival order; a further task is refused. The pool under the shares has a
// ceiling of at least the sum of their `max_running`, so a task its share
// lets run finds a thread at once whatever the other shares hold.
//
// A share may keep one group of its tasks (one browser tab's calls) from
// taking every place: with `max_running_per_group`, a task whose group
// already runs that many waits, while those of other groups queued after
// it may run. The places a group leaves stay for the others. With
// `first_places`, a group that has nothing running gets a place at once
// however busy the others are: up to that many places beyond `max_running`
// are kept for the first task of such a group (one per group at a time;
// Share::kEveryGroup: one for every such group). Each first place taken
// widens the pool by a thread until it is left, so the pool's ceiling
// holds the ordinary places only.
//
// A task may carry its caller's token (cancelled when the caller has gone:
// its connection closed, its page unloaded). A task whose token is cancelled
// before its turn never runs: it is dropped, and what it captured (a call's
// responder) is destroyed. While it runs, the token is bound to its thread
// (ThreadCancel, core/cancel.hpp), so a driver call it makes ends when the
// caller goes. current_caller() tells a task's code whose work it is doing.
//
// Stopping within a bound, for the program's exit: Share::stop(bound)
// refuses new tasks, drops the queued ones, cancels the tokens of the running
// ones and waits up to `bound` for them to end; running() and queued() count
// them. The share's own tasks must not call stop().

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/cancel.hpp"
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

  // Runs `task` on a pool thread, starting one when none is idle and the
  // ceiling allows; otherwise the task waits its turn. Returns false,
  // dropping the task unrun, after shutdown() has begun or when the system
  // refuses to start the first thread.
  bool spawn(Task task);

  // Refuses new tasks, drops queued tasks that have not started, waits for
  // running tasks to end and joins every thread. Idempotent. Never called
  // from one of the pool's own threads: it would wait for itself (see
  // is_own_thread()).
  void shutdown();

  // Whether the calling thread is one of this pool's: an owner whose last
  // reference may go on a task's thread leaves the pool then rather than
  // shut it down from inside.
  bool is_own_thread() const;

  // The owner goes without shutting the pool down (from one of its
  // threads, see is_own_thread()): the threads that retired are joined now,
  // and no thread retires any more, so that none is left ended and never
  // joined; the idle ones wait until the process ends. The pool itself is
  // never destroyed then.
  void leave();

  // Live threads, and those of them waiting for work (for tests and
  // diagnostics; the values may change at once).
  std::size_t thread_count() const;
  std::size_t idle_count() const;
  // Tasks waiting for a thread.
  std::size_t queued_count() const;
  // Whether shutdown() has begun.
  bool stopping() const;

  // One more thread may start above the ceiling until narrow(): a task
  // that gave its share's place back while it waits still holds its
  // thread, and the task that took its place needs one.
  void widen();
  void narrow();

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
  std::size_t widened_ MG_GUARDED_BY(mutex_) = 0;
  bool left_ MG_GUARDED_BY(mutex_) = false;
};

// Whose work a share's tasks do.
enum class CallerKind : std::uint8_t {
  none,     // not a share's task
  page,     // the calls of a page of the loopback host (a browser tab)
  window,   // the calls of the desktop window's page
  copilot,  // the tools of the copilot's turns
  agent,    // the calls and tools of external agents (the MCP endpoint)
  // The program's own work (see WorkShares).
  preview,       // the helpers of a pipeline's stage previews
  monitor_look,  // a monitor's server calls made side by side
  sampler,       // one cycle of a monitor's sampler, for its duration
  capture,       // putting back a query-pattern capture's settings
  mcp_start,     // starting the MCP endpoint and reporting its failure
};

// The caller of the share task running on the calling thread; none outside
// one.
CallerKind current_caller();

// Why a share refused a task.
enum class Refusal : std::uint8_t {
  full,       // max_queued tasks already wait
  stopping,   // the share (or its pool) is stopping
  no_thread,  // the pool has no thread and the system made none
};

class Share {
 public:
  using Task = Executor::Task;

  struct Options {
    CallerKind caller = CallerKind::none;
    std::size_t max_running = 16;  // tasks running at once; at least 1
    std::size_t max_queued = 256;  // tasks waiting for their turn
    // Tasks of one group running at once; 0: no bound but max_running.
    std::size_t max_running_per_group = 0;
    // Places beyond max_running kept for groups with nothing running (see
    // above); each widens the pool while it is held.
    std::size_t first_places = 0;
  };
  // First places for every group with nothing running: a group's own
  // tasks never wait for another group's, however many groups hold their
  // places (servers that stopped answering, each holding one).
  static constexpr std::size_t kEveryGroup = std::numeric_limits<std::size_t>::max();

  // Runs its tasks on `pool`, which must outlive the share.
  Share(Executor& pool, Options options);
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  // Stops with no wait (see stop()).
  ~Share();

  // Runs `task` of `group` for the share's caller, with `cancel` bound to
  // its thread (see above): at once when fewer than max_running run (and
  // fewer than max_running_per_group of its group) or, with first places,
  // when its group runs nothing, else after those queued before it that may
  // run. Returns false, dropping the task unrun, when
  // max_queued already wait (those whose callers have gone are dropped
  // first), after stop() has begun, or when the pool refuses it.
  bool spawn(Task task, const CancelToken& cancel = {}, std::string group = {});
  // The same, saying why a task was refused (nothing when it was taken).
  std::optional<Refusal> offer(Task task, const CancelToken& cancel = {}, std::string group = {});

  // Refuses new tasks, drops the queued ones, cancels the tokens of the
  // running ones, and waits up to `bound` for them to end. True when none
  // runs any more. May be called again (to wait longer); never from a task
  // of the share.
  bool stop(std::chrono::milliseconds bound);

  CallerKind caller() const;
  // Tasks running now, and waiting for their turn (the values may change at
  // once).
  std::size_t running() const;
  std::size_t queued() const;

 private:
  friend class ShareStepAside;
  struct State;
  std::shared_ptr<State> state_;
};

// Gives the place of the share task running on the calling thread back to
// its share while it lives, for a wait that does no work of its own (a
// writer waiting for a fence), so that the share's queued tasks run
// meanwhile; takes the place back when it ends, at once (the share may run
// more than max_running tasks until as many have ended). At most
// max_running tasks of one share stand aside at once: a further one keeps
// its place. Outside a share's task it does nothing. A task standing aside
// is still cancelled by Share::stop() and waited for. Lives on the stack of
// the thread it frees; not movable.
class ShareStepAside {
 public:
  ShareStepAside();
  ~ShareStepAside();
  ShareStepAside(const ShareStepAside&) = delete;
  ShareStepAside& operator=(const ShareStepAside&) = delete;
  // Whether the place was given back.
  bool stepped_aside() const { return state_ != nullptr; }

 private:
  Share::State* state_ = nullptr;
};

// The program's own work (not a caller's calls): a pool of its own and one
// share of it per kind of work, so that no kind fills the pool for the
// others: previews and monitor looks 32 each, with no queue (their callers
// do the work themselves when the share is full), samplers' cycles 32 with
// 1024 waiting, captures' restores 16 with 64 waiting (a cycle or a restore
// refused waits its next turn on the timer queue), the MCP endpoint's start
// 4 with 64 waiting. Any other kind shares one part of 12 with 256 waiting.
// The monitors' looks, cycles and restores are grouped by server (the group
// a task is spawned with): one server's run at most 8, 4 and 2 at once, and
// a server with nothing running always gets a first place beyond those
// (Share::kEveryGroup), so that servers that stopped answering hold only
// their own places, however many they are: the threads are the ordinary
// places and one for each server whose work runs. The application's runtime
// makes one and ends it; the clients it makes carry it to the work done on
// their servers.
//
// shutdown() ends it where its owner ends: the shares refuse new tasks and
// cancel the running ones, and the pool waits for them and joins its
// threads, however many hold the object still (a client that outlives its
// application gets every task refused). Its destruction does the same; on
// one of the pool's own threads (a task that held the last reference) it
// leaves the pool to those threads instead, as a pool cannot wait for the
// thread that shuts it down.
class WorkShares {
 public:
  WorkShares();
  ~WorkShares();
  WorkShares(const WorkShares&) = delete;
  WorkShares& operator=(const WorkShares&) = delete;

  // Ends the work as above; idempotent. Never from one of the pool's
  // threads.
  void shutdown();

  // The share of `kind`'s work; the common part for a kind without one.
  Share& of(CallerKind kind);
  const Executor& pool() const { return *pool_; }

 private:
  Executor* pool_;  // owned; see the destructor
  std::vector<std::unique_ptr<Share>> shares_;
};

// Runs `task` in `kind`'s share of `shares` (see Share::spawn); false,
// dropping it unrun, when there are no shares or the share refuses it.
bool spawn_work(WorkShares* shares, CallerKind kind, Share::Task task, const CancelToken& cancel = {});

}  // namespace mg
