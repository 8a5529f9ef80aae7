// Cancelling a transfer job, the writes of cancelled jobs that an earlier
// run could not know the outcome of, and the path check every job's
// handler makes.

#include <string>
#include <vector>

#include "state/job_runner.hpp"
#include "state/unfinished_writes.hpp"
#include "transfer/handlers.hpp"

namespace mg::transfer {

Status check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos || path.empty() || path[0] != '/') {
    return fail(AppError("io").with_detail("not an absolute path"));
  }
  return {};
}

ipc::Answer<bool> cancel_job_command(ipc::Invocation& in, const CancelJobArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  return state::cancel_job(*state, args.job_id);
}

ipc::Answer<std::vector<state::UnfinishedWrite>> unfinished_writes_list_command(ipc::Invocation& in) {
  auto record = in.app().state<state::UnfinishedWrites>();
  if (!record) return std::vector<state::UnfinishedWrite>{};
  return record->list();
}

ipc::Answer<void> unfinished_writes_dismiss_command(ipc::Invocation& in) {
  auto record = in.app().state<state::UnfinishedWrites>();
  if (!record) return {};
  return record->dismiss();
}

}  // namespace mg::transfer
