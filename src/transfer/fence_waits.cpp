/*
 * Shows users the writers' waits on write fences and lets them act on one. Each wait reported by
 * the fences is wrapped as a FenceWait and emitted as an event, laid out by reply_spec. The
 * `waitId` in that event is what a page sends back, and the two commands pass it to the same
 * fences to cancel the wait or let the writer go ahead.
 */
#include "transfer/fence_waits.hpp"

#include <utility>

#include "ipc/decode.hpp"
#include "ipc/events.hpp"

namespace mg::transfer {

// Flattens two levels into one: `what` and `documents` come from the nested fence and describe the
// awaited writes, while `writer` comes from the wait itself and names who is held up. The spec is
// a function-local static, built on the first call, so the returned reference stays valid.
const ipc::ReplySpec<FenceWait>& reply_spec(std::type_identity<FenceWait>) {
  using namespace ipc::replies;
  using W = FenceWait;
  static const ipc::ReplySpec<W> spec{
      "FenceWait",
      {field(
           "waitId", [](const W& w) -> const std::string& { return w.wait.wait_id; }, "What fence_wait_cancel takes."),
       field("db", [](const W& w) -> const std::string& { return w.wait.fence.db; }),
       field(
           "coll", [](const W& w) -> const std::string& { return w.wait.fence.coll; },
           "Empty: every collection of the database."),
       enumerated_as(
           "what", [](const W& w) -> mongo::Writer { return w.wait.fence.what; }, "Writer", mongo::kWriterNames,
           "The work whose last writes are awaited: a cancelled job (\"import\", \"restore\"), or a write "
           "whose caller stopped waiting for it."),
       field(
           "documents", [](const W& w) -> const std::uint64_t& { return w.wait.fence.documents; },
           "How many of its documents may still land."),
       enumerated_as(
           "writer", [](const W& w) -> mongo::Writer { return w.wait.writer; }, "Writer", mongo::kWriterNames,
           "Who waits."),
       field(
           "mayGoAhead", [](const W& w) -> const bool& { return w.wait.may_go_ahead; },
           "The awaited writes' outcome is unknown and their server cannot say whether they may still land: "
           "fence_wait_go_ahead lets the writer go ahead knowingly."),
       field(
           "ended", [](const W& w) -> const bool& { return w.wait.ended; }, "The wait has ended, whatever ended it.")}};
  return spec;
}

// An import into shop.orders with 1000 documents outstanding, awaited by a collection drop. The
// values are positional, so reordering members of the same type in state::FenceWait would change
// the sample without a compile error.
FenceWait json_sample(std::type_identity<FenceWait>) {
  return {
      {"fence-wait-1", {"shop", "orders", mongo::Writer::import, 1000}, mongo::Writer::drop_collection, true, false}};
}

void register_transfer_events(ipc::EventTable& table) { table.add(ipc::event<FenceWait>()); }

// The callback copies each wait into its payload. The caller has to keep the returned watch, since
// events go out only while it lives.
state::FenceWatch announce_fence_waits(const ipc::AppHandle& app, state::WriteFences& fences) {
  // The fences are one of the application's states: the watch holds the
  // event sink only, not the states.
  return fences.watch_fence_waits(
      [events = app.event_sink()](const state::FenceWait& wait) { ipc::emit(*events, FenceWait{wait}); });
}

// Both commands take this record, so a change to it alters the arguments of each.
const ipc::record::RecordSpec<FenceWaitCancelArgs>& record_spec(std::type_identity<FenceWaitCancelArgs>) {
  static const ipc::record::RecordSpec<FenceWaitCancelArgs> spec{
      "FenceWaitCancelArgs", {ipc::record::required("waitId", &FenceWaitCancelArgs::wait_id, ipc::decode::text)}};
  return spec;
}

// An id whose wait is already over gives false, an ordinary answer when the wait ends just before
// the user's click.
ipc::Answer<bool> fence_wait_cancel_command(ipc::Invocation& in, const FenceWaitCancelArgs& args) {
  auto fences = ARG(in.state<state::WriteFences>("write fences"));
  return fences->cancel_fence_wait(args.wait_id);
}

// Unlike a cancel, this lets the waiting writer proceed instead of fail.
ipc::Answer<bool> fence_wait_go_ahead_command(ipc::Invocation& in, const FenceWaitCancelArgs& args) {
  auto fences = ARG(in.state<state::WriteFences>("write fences"));
  return fences->go_ahead_fence_wait(args.wait_id);
}

}  // namespace mg::transfer
