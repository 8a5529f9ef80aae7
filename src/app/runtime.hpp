#pragma once
// Runtime: the work one application owns beside its states, made from its
// Env by the setup hook (app/setup.hpp), so that the program and each test
// harness have their own and no two share it. It holds:
//   - the tool work: the threads of the copilot's and the agents' tool
//     calls;
//   - the servers' identities the query-patterns report reads beside it;
//   - the time-outs on the first bytes of the model requests;
//   - the threads of the driver's second looks at the servers of open
//     connections (monitor/quick_command);
//   - the pool of the program's own work and its shares (stage previews,
//     monitors' looks and cycles, captures' restores, the MCP endpoint's
//     start: core/executor.hpp's WorkShares);
//   - the fences of the application's writes (mongo/write_fence.hpp);
//   - the keeper of left work (transfer/left_work_keeper.hpp), its thread
//     made with the runtime, so that neither a job's cancel nor the exit
//     ever needs a new thread.
// What keeps time keeps it on the Env's clock. Each piece is made here and
// registered here with core/lifetime as an owner of the program's life, for
// as long as the runtime lives. Command handlers reach a piece as they reach
// the states (the setup hook registers what they take); each client reaches
// the looks, the work shares and the fences through the options it was made
// with (mongo::ClientOptions), the jobs the keeper through their context;
// objects that own work keep a reference to what they use.
//
// Ending: end() is the program's end, run()'s exit: every registered owner
// ended in stage order by its deadline (core/lifetime's end_owners), then
// the writes that end could not know recorded in the data folder for the
// next start. The runtime is destroyed afterwards, on a thread none of its
// pieces made, and after the last call that may reach it: its destructor
// stops its pieces and joins their threads, so run() destroys it only once
// no thread is inside the driver any more (end_process_if_driver_busy). A
// test harness only destroys it, as end() ends the owners of the whole
// process.
//
// Thread-safety: end() and the accessors from any thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/executor.hpp"
#include "core/lifetime.hpp"
#include "core/thread_set.hpp"
#include "mongo/write_fence.hpp"
#include "platform/env.hpp"

namespace mg::agent {
class FirstEventTimers;
}
namespace mg::analysis {
class ServerIdentities;
}
namespace mg::tools {
class ToolWork;
}
namespace mg::transfer {
class LeftWorkKeeper;
}

namespace mg::app {

class Runtime {
 public:
  // The runtime of the application whose data folder is `data_dir`, on
  // `env` (which it keeps).
  Runtime(std::shared_ptr<platform::Env> env, std::filesystem::path data_dir);
  // Undoes the registrations, then stops the pieces and joins their threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Ends the program's work by `deadline` as described above. Returns how
  // many threads may still be inside the driver.
  std::size_t end(Deadline deadline);

  const std::shared_ptr<tools::ToolWork>& tool_work() const { return tool_work_; }
  const std::shared_ptr<analysis::ServerIdentities>& server_identities() const { return server_identities_; }
  const std::shared_ptr<agent::FirstEventTimers>& first_event_timers() const { return first_event_timers_; }
  const std::shared_ptr<ThreadSet>& looks() const { return looks_; }
  const std::shared_ptr<WorkShares>& work() const { return work_; }
  const std::shared_ptr<transfer::LeftWorkKeeper>& left_work() const { return left_work_; }
  // Whether the keeper of left work has its thread: "noThread" when the
  // system made none.
  Status left_work_started() const;
  const std::shared_ptr<mongo::WriteFences>& fences() const { return fences_; }

 private:
  std::shared_ptr<platform::Env> env_;
  std::filesystem::path data_dir_;
  std::shared_ptr<tools::ToolWork> tool_work_;
  // Its reads run in the monitors' looks' share of the work shares, whose
  // owner ends them; each keeps it until it has gone.
  std::shared_ptr<analysis::ServerIdentities> server_identities_;
  // Its callbacks only cancel requests, which hold no driver: the clients
  // that keep it end it with the last of them.
  std::shared_ptr<agent::FirstEventTimers> first_event_timers_;
  // The looks' threads: each ends by itself within its client's selection
  // timeout, the end waits for them a short while, then only as threads
  // inside the driver.
  std::shared_ptr<ThreadSet> looks_;
  // Its tasks' threads may be inside the driver: the end counts them and
  // the destruction waits for them (on one of its own threads, it leaves
  // them; see WorkShares).
  std::shared_ptr<WorkShares> work_;
  // The work jobs left on their way: the exit waits for it within its
  // bound, the runtime's destruction ends it the same way and then joins
  // what is left.
  std::shared_ptr<transfer::LeftWorkKeeper> left_work_;
  Status left_work_started_;
  // They own no thread: a hold lets go of them with its write, and those
  // whose outcome is unknown stay until the end records them.
  std::shared_ptr<mongo::WriteFences> fences_ = mongo::WriteFences::make();
  // Last: undone before the pieces go.
  std::vector<OwnerRegistration> owners_;
};

}  // namespace mg::app
