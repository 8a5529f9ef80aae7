#pragma once
// The writers' waits for the fences of writes whose caller stopped waiting
// (a cancelled job's, most often), where the user sees them: each wait's
// start and end go out as the event "fence-wait", and the command
// fence_wait_cancel cancels one (the writer then fails with
// "docs.fenceWaitCancelled"). The waits themselves are in
// mongo/write_fence.hpp; the command reaches the application's fences as
// a state.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "ipc/app_handle.hpp"
#include "ipc/events.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"
#include "state/write_fence.hpp"

namespace mg::transfer {

// Payload of "fence-wait": a writer began (or, `ended` set, ended) its wait
// for the fence of writes whose caller stopped waiting for them (a
// cancelled job's last batches, a write cut off by a disconnect) into
// `db`.`coll` (all of `db` when `coll` is empty); `what` names whose writes
// they are, `documents` how many documents may still land; `mayGoAhead` is
// told (once more) when their outcome is unknown and their server cannot
// say whether they may still land. The commands fence_wait_cancel and
// fence_wait_go_ahead take `waitId`. The event is the fences' own account
// of the wait, written flat.
struct FenceWait {
  state::FenceWait wait;
};
const ipc::ReplySpec<FenceWait>& reply_spec(std::type_identity<FenceWait>);
FenceWait json_sample(std::type_identity<FenceWait>);
constexpr std::string_view event_name(std::type_identity<FenceWait>) { return "fence-wait"; }
using ipc::replies::to_json;

// The events transfer emits.
void register_transfer_events(ipc::EventTable& table);

// Emits "fence-wait" to `app`'s pages for every wait on `fences` (the
// application's) while the watch lives.
[[nodiscard]] state::FenceWatch announce_fence_waits(const ipc::AppHandle& app, state::WriteFences& fences);

struct FenceWaitCancelArgs {
  std::string wait_id;
};
const ipc::record::RecordSpec<FenceWaitCancelArgs>& record_spec(std::type_identity<FenceWaitCancelArgs>);

// Whether the wait was still waiting (then it ends at once).
ipc::Answer<bool> fence_wait_cancel_command(ipc::Invocation& in, const FenceWaitCancelArgs& args);
// Whether the wait was waiting for writes of unknown outcome whose server
// cannot tell (then the writer goes ahead past them).
ipc::Answer<bool> fence_wait_go_ahead_command(ipc::Invocation& in, const FenceWaitCancelArgs& args);

}  // namespace mg::transfer
