#include "transfer/fence_waits.hpp"

#include <utility>

#include "ipc/decode.hpp"
#include "ipc/events.hpp"

namespace mg::transfer {

const ipc::ReplySpec<FenceWait>& reply_spec(std::type_identity<FenceWait>) {
  using namespace ipc::replies;
  using W = FenceWait;
  static const ipc::ReplySpec<W> spec{
      "FenceWait",
      {field("waitId", &W::wait_id, "What fence_wait_cancel takes."), field("db", &W::db),
       field("coll", &W::coll, "Empty: every collection of the database."),
       enumerated_as("what", &W::what, "Writer", mongo::kWriterNames,
                     "The work whose last writes are awaited: a cancelled job (\"import\", \"restore\"), or a write "
                     "whose caller stopped waiting for it."),
       field("documents", &W::documents, "How many of its documents may still land."),
       enumerated_as("writer", &W::writer, "Writer", mongo::kWriterNames, "Who waits."),
       field("mayGoAhead", &W::may_go_ahead,
             "The awaited writes' outcome is unknown and their server cannot say whether they may still land: "
             "fence_wait_go_ahead lets the writer go ahead knowingly."),
       field("ended", &W::ended, "The wait has ended, whatever ended it.")}};
  return spec;
}

FenceWait json_sample(std::type_identity<FenceWait>) {
  return {"fence-wait-1", "shop", "orders", mongo::Writer::import, 1000, mongo::Writer::drop_collection, true, false};
}

void register_transfer_events(ipc::EventTable& table) { table.add(ipc::event<FenceWait>()); }

state::FenceWatch announce_fence_waits(const ipc::AppHandle& app, state::WriteFences& fences) {
  // The fences are one of the application's states: the watch holds the
  // event sink only, not the states.
  return fences.watch_fence_waits([events = app.event_sink()](const state::FenceWait& wait) {
    ipc::emit(*events, FenceWait{wait.wait_id, wait.fence.db, wait.fence.coll, wait.fence.what, wait.fence.documents,
                                 wait.writer, wait.may_go_ahead, wait.ended});
  });
}

const ipc::record::RecordSpec<FenceWaitCancelArgs>& record_spec(std::type_identity<FenceWaitCancelArgs>) {
  static const ipc::record::RecordSpec<FenceWaitCancelArgs> spec{
      "FenceWaitCancelArgs", {ipc::record::required("waitId", &FenceWaitCancelArgs::wait_id, ipc::decode::text)}};
  return spec;
}

ipc::Answer<bool> fence_wait_cancel_command(ipc::Invocation& in, const FenceWaitCancelArgs& args) {
  auto fences = ARG(in.state<state::WriteFences>("write fences"));
  return fences->cancel_fence_wait(args.wait_id);
}

ipc::Answer<bool> fence_wait_go_ahead_command(ipc::Invocation& in, const FenceWaitCancelArgs& args) {
  auto fences = ARG(in.state<state::WriteFences>("write fences"));
  return fences->go_ahead_fence_wait(args.wait_id);
}

}  // namespace mg::transfer
