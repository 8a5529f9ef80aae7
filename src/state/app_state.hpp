#pragma once
// AppState: the registry that most subsystems share — the open connections,
// the cancellation tokens of running jobs and the performance monitors of
// monitored connections. Created empty at start-up and injected into
// commands as the managed state "state".
//
// Locks: each map has its own lock, held only for one map operation or a
// copy — never across a server call, a wait or an event emit. Callers get
// copies (client handles, tokens) and use them after the lock is released.
// The disconnect command (`disconnect` in connection_commands.cpp) removes a
// connection's monitor and its registry entry together under `monitors`, so
// that no monitor of the closing connection can start afterwards; it takes
// the connections lock inside it.
// Lock order: `monitors` before `connections`; code that holds the
// connections lock never waits for the monitors lock.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/lifetime.hpp"
#include "core/mutex.hpp"
#include "core/name_table.hpp"
#include "core/secure_memory.hpp"
#include "mongo/client.hpp"
#include "state/close_hooks.hpp"

namespace mg::monitor {
class PerfMonitor;
}

namespace mg::state {

// One open connection. Never changed after insertion.
struct ConnectionEntry {
  std::string name;
  // The connection string the client was created from, password included;
  // zeroed when dropped.
  SecretString uri;
  std::shared_ptr<mongo::Client> client;
};

// The places of running jobs: a job takes one before its work starts and
// gives it back when it ends; while every place is taken, more jobs wait
// their turn. Bounds what any number of jobs may take of the process
// (threads, connections, memory).
class JobSlots {
 public:
  enum class Take { placed, cancelled, refused };
  // `waiters`: how many jobs may wait at once; each holds the thread of its
  // command while it waits.
  JobSlots(std::size_t places, std::size_t waiters) : places_(places), waiters_(waiters) {}
  // Takes a place, calling `waiting` once first when none is free; cancelled
  // when the token is cancelled before a place came, refused when `waiters`
  // jobs wait already.
  Take take(const CancelToken& token, const std::function<void()>& waiting);
  void give_back();
  std::size_t running() const;

 private:
  mutable Mutex mutex_;
  CondVarAny changed_;
  std::size_t places_;
  std::size_t waiters_;
  std::size_t taken_ MG_GUARDED_BY(mutex_) = 0;
  std::size_t waiting_ MG_GUARDED_BY(mutex_) = 0;
};

// Jobs that run at once; more wait their turn, up to kMostWaitingJobs; more
// still are refused ("job.tooMany").
inline constexpr std::size_t kMostRunningJobs = 4;
inline constexpr std::size_t kMostWaitingJobs = 32;

struct AppState {
  // Registers the jobs as an owner of the program's life: the exit cancels
  // them (and any that starts meanwhile) and waits until they have ended.
  AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Connection id -> entry. Many readers, rare writers (connect, disconnect).
  SharedGuarded<NameMap<ConnectionEntry>> connections;
  // Job id -> cancellation token of the running job.
  Guarded<NameMap<CancelToken>> jobs;
  // The places of running jobs (job_runner.hpp takes them).
  JobSlots job_slots{kMostRunningJobs, kMostWaitingJobs};
  // Connection id -> monitor, owned by the monitoring subsystem.
  Guarded<NameMap<std::shared_ptr<monitor::PerfMonitor>>> monitors;
  // What each connection's close runs (close_hooks.hpp).
  CloseHooks close_hooks;

 private:
  // Last: undone before the maps it reads go.
  OwnerRegistration jobs_owner_;
};

// Cancels every running job; whether any was still registered.
bool cancel_all_jobs(AppState& state);

// The client of an open connection; the id is compared exactly.
// Error: "conn.notConnected".
Result<std::shared_ptr<mongo::Client>> client_by_conn_id(const AppState& state, std::string_view conn_id);

// A collection of an open connection. Neither the database nor the
// collection is checked for existence: the first operation on it decides.
struct CollectionHandle {
  std::shared_ptr<mongo::Client> client;
  std::string db;
  std::string coll;
};

// Error: "conn.notConnected", as client_by_conn_id.
Result<CollectionHandle> collection_handle(const AppState& state, std::string_view conn_id, std::string_view db,
                                           std::string_view coll);

// Stores a fresh token under `job_id` and returns a copy of it. An entry of
// the same id is replaced, not cancelled.
CancelToken register_job(AppState& state, std::string_view job_id);

// Removes the entry of `job_id`, if any, without cancelling it.
void finish_job(AppState& state, std::string_view job_id);

// Removes the entry of `job_id` only while it still holds `token`, without
// cancelling it: a job whose id was taken over by a later job leaves that
// job's entry, so the later job stays cancellable. The job runner ends jobs
// this way.
void finish_job(AppState& state, std::string_view job_id, const CancelToken& token);

// Cancels the token stored under `job_id`; the entry stays until the job
// finishes. Returns whether a job was found. The body of the command
// `cancel_job`.
bool cancel_job(AppState& state, std::string_view job_id);

}  // namespace mg::state
