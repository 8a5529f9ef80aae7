#pragma once
// One server call of a job that a cancel does not wait for.
//
// The call runs on a thread of its own with a connection of its own
// (mongo::Client::lease_own) while the job waits for its result together
// with its cancel token. A cancelled job returns at once and ends the call:
// a command not yet wholly sent is stopped by closing its connection
// (mongo::ConnectionGate), so it never runs. A command wholly sent runs on
// the server whatever the client does: it gets kCancelGrace to be
// answered; then a call that writes `target` (a drop, a create) leaves
// that namespace fenced until it is answered (left_work_keeper.hpp), and any
// other call is ended by closing its connection. The caller joins the
// call's thread once it has its result; a cancelled call's thread goes to
// the keeper of left work, which joins it when it ends.
//
// `work` runs on that thread, possibly after the caller has returned: it
// must own what it uses (capture by value).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/oneshot.hpp"
#include "mongo/client.hpp"
#include "mongo/write_gate.hpp"
#include "state/job_runner.hpp"
#include "transfer/left_work_keeper.hpp"

namespace mg::transfer {

// The namespace a call writes (a collection; all of `db` when `coll` is
// empty), fenced when a cancel leaves the call on its way, under the name
// of the job that made it.
struct CallTarget {
  std::string db;
  std::string coll;
  FenceAs as;
};

// How long a cancelled call wholly sent gets to be answered.
inline constexpr std::chrono::milliseconds kCallCancelGrace{300};

// A call on its way, as a fence sees it.
class CallInFlight final : public FencedWork {
 public:
  explicit CallInFlight(std::shared_ptr<mongo::ConnectionGate> gate) : gate_(std::move(gate)) {}
  void close() override { gate_->close(); }
  mongo::ConnectionGate& gate() { return *gate_; }

 private:
  std::shared_ptr<mongo::ConnectionGate> gate_;
};

// The result of `work`, or "job.cancelled" as soon as the token is
// cancelled; "conn.notConnected" when the connection was closed under it. A
// cancelled call still on its way goes to `keeper`.
template <class T>
Result<T> own_call(mongo::Client& client, LeftWorkKeeper& keeper, const CancelToken& token,
                   std::function<Result<T>(mongo::Lease&)> work, std::optional<CallTarget> target = std::nullopt) {
  if (token.is_cancelled()) return fail(state::job_cancelled());
  auto leased = client.lease_own();
  if (!leased) return fail(std::move(leased).error());
  auto call = std::make_shared<CallInFlight>(leased->gate());
  auto [sender, receiver] = OneShot<Result<T>>::create();
  // The call's writes are the job's: named as the job, for its token.
  std::optional<mongo::Writer> writer;
  if (target) writer = target->as.what;
  auto body = [client = client.shared_from_this(), call, lease = std::move(*leased), work = std::move(work),
               sender = std::move(sender), writer, token]() mutable {
    std::optional<mongo::WriterScope> scope;
    if (writer) scope.emplace(*writer, *writer, token);
    Result<T> result = work(lease);
    if (!result && client->is_shut_down()) result = fail(AppError("conn.notConnected"));
    if (sender.is_closed() || call->gate().stopped()) {
      // The job is gone, or the connection was ended under the call.
      std::move(lease).discard();
    } else {
      mongo::Lease done = std::move(lease);  // idle again before the job goes on
    }
    (void)std::move(sender).send(std::move(result));
  };
  auto started = OwnedThread::start("mg-server-call", std::move(body));
  if (!started) return fail(std::move(started).error());
  OwnedThread thread = std::move(*started);
  auto received = receiver.wait(token);
  if (received.status() == ReceiveStatus::cancelled) {
    LeftWork left;
    left.work = call;
    if (call->gate().stop_unsent() == mongo::ConnectionGate::Stop::pending &&
        thread.wait(CancelToken(), deadline_after(kCallCancelGrace)) != WaitResult::ready) {
      if (target) {
        // Wholly sent and unanswered: the collection stays fenced until it is.
        left.db = target->db;
        left.coll = target->coll;
        left.as = target->as;
      } else {
        call->close();
      }
    }
    if (thread.ended()) {
      thread.join();
    } else {
      // Stopped or closed, the call ends at once; the keeper joins it.
      left.threads.push_back(std::move(thread));
      keeper.hand_over(std::move(left));
    }
    return fail(state::job_cancelled());
  }
  thread.join();
  if (!received) return fail(AppError("other").with_detail("a server call ended without its result"));
  return std::move(*received);
}

}  // namespace mg::transfer
