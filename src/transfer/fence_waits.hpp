#pragma once
// The writers' waits for the fences of cancelled jobs, where the user sees
// them: each wait's start and end go out as the event "fence-wait", and
// the command fence_wait_cancel cancels one (the writer then fails with
// "docs.fenceWaitCancelled"). The waits themselves are in
// state/write_fence.hpp.

#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"
#include "state/write_fence.hpp"

namespace mg::transfer {

// Emits "fence-wait" to `app`'s pages for every wait while the watch lives.
[[nodiscard]] state::FenceWatch announce_fence_waits(const ipc::AppHandle& app);

struct FenceWaitCancelArgs {
  std::string wait_id;
};
const ipc::record::RecordSpec<FenceWaitCancelArgs>& record_spec(std::type_identity<FenceWaitCancelArgs>);

// Whether the wait was still waiting (then it ends at once).
ipc::Answer<bool> fence_wait_cancel_command(ipc::Invocation& in, const FenceWaitCancelArgs& args);

}  // namespace mg::transfer
