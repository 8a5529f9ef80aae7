// Cancelling a transfer job, and the path check every job's handler makes.

#include <string>

#include "state/job_runner.hpp"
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

}  // namespace mg::transfer
