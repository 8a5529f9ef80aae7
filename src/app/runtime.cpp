#include "app/runtime.hpp"

#include <chrono>
#include <utility>

#include "ai/agent/provider.hpp"
#include "analysis/patterns_report.hpp"
#include "state/unfinished_writes.hpp"
#include "tools/database_tools.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::app {
namespace {

// How long the end waits for the tool work of agents and the copilot once
// it is cancelled.
constexpr std::chrono::milliseconds kToolWorkStopWait{1000};
// How long the end waits for the driver's looks; the runtime's destruction
// waits for each, as a look lasts at most its client's selection timeout.
constexpr std::chrono::milliseconds kLookStopWait{300};
constexpr std::chrono::seconds kLookJoinWait{60};

}  // namespace

Runtime::Runtime(std::shared_ptr<platform::Env> env, std::filesystem::path data_dir)
    : env_(std::move(env)),
      data_dir_(std::move(data_dir)),
      tool_work_(std::make_shared<tools::ToolWork>()),
      server_identities_(std::make_shared<analysis::ServerIdentities>()),
      first_event_timers_(std::make_shared<agent::FirstEventTimers>(env_->clock)),
      looks_(std::make_shared<ThreadSet>()),
      work_(std::make_shared<WorkShares>()),
      left_work_(std::make_shared<transfer::LeftWorkKeeper>(env_->clock)),
      left_work_started_(left_work_->start()) {
  // The tool work's threads may be inside the driver while the program runs
  // and after its states are gone: the end cancels and waits for them.
  owners_.push_back(
      register_owner(Owner{.name = "tool work",
                           .stage = EndStage::agents,
                           .cancel = {},
                           .stop = [work = tool_work_](Deadline deadline) { return work->stop(remaining(deadline)); },
                           .bound = kToolWorkStopWait,
                           .in_driver = [work = tool_work_] { return work->counts().in_flight; }}));
  owners_.push_back(register_owner(Owner{.name = "driver looks",
                                         .stage = EndStage::looks,
                                         .cancel = {},
                                         .stop = [looks = looks_](Deadline d) { return looks->stop(remaining(d)); },
                                         .bound = kLookStopWait,
                                         .in_driver = [looks = looks_] { return looks->running(); }}));
  // The program's own work (stage previews, the monitors' samplers,
  // captures), which the exit waits for.
  owners_.push_back(register_owner(pool_owner("shared pool", EndStage::calls, work_->pool())));
  // The threads jobs handed over may be inside the driver: the exit waits
  // for them last, once the jobs have ended.
  owners_.push_back(
      register_owner(Owner{.name = "left work",
                           .stage = EndStage::left_work,
                           .cancel = {},
                           .stop = [keeper = left_work_](Deadline deadline) { return keeper->end(deadline) == 0; },
                           .bound = transfer::kExitWait,
                           .in_driver = [keeper = left_work_] { return keeper->left(); }}));
}

Runtime::~Runtime() {
  owners_.clear();
  tool_work_->shutdown();
  // The clients that carry the work shares may outlive the runtime: its
  // work ends here all the same.
  work_->shutdown();
  (void)looks_->stop(kLookJoinWait);
  // Whoever else keeps the keeper finds it ended: what is handed over from
  // now on is waited for by whoever hands it.
  left_work_->close();
}

Status Runtime::left_work_started() const { return left_work_started_; }

std::size_t Runtime::end(Deadline deadline) {
  const std::size_t left = end_owners(deadline);
  // Every write still unanswered when the program had to leave (a
  // cancelled or a running job's batch, a write whose link broke or whose
  // connection was closed) may land after it, on collections that a later
  // run may already write: the next start shows them.
  (void)state::record_unfinished_writes(data_dir_, fences_->fenced_namespaces(), *env_->files, env_->clock->epoch_ms());
  return left;
}

}  // namespace mg::app
