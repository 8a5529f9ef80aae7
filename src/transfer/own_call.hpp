#pragma once
// One server call of a job that a cancel does not wait for.
//
// The call runs on a thread of its own with a connection of its own
// (mongo::Client::lease_own) while the job waits for its result together
// with its cancel token. A cancelled job returns at once and ends the call:
// a command not yet wholly sent is stopped by closing its connection
// (mongo::ConnectionGate), so it never runs. A command wholly sent runs on
// the server whatever the client does: it gets kCancelGrace to be
// answered; then a call that writes `fence` (a drop, a create) leaves that
// collection fenced until it is answered (namespace_fence.hpp), and any
// other call is ended by closing its connection. The thread ends with the
// call, and the fence knows when it has.
//
// `work` runs on that thread, possibly after the caller has returned: it
// must own what it uses (capture by value).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/oneshot.hpp"
#include "core/thread_name.hpp"
#include "mongo/client.hpp"
#include "state/job_runner.hpp"
#include "transfer/namespace_fence.hpp"

namespace mg::transfer {

// The collection a call writes, fenced when a cancel leaves the call on its
// way.
struct CallTarget {
  std::string db;
  std::string coll;
};

// How long a cancelled call wholly sent gets to be answered.
inline constexpr std::chrono::milliseconds kCallCancelGrace{300};

// A call on its way, as its caller and a fence see it.
class CallInFlight final : public FencedWork {
 public:
  explicit CallInFlight(std::shared_ptr<mongo::ConnectionGate> gate) : gate_(std::move(gate)) {}
  WaitResult wait_ended(const CancelToken& token, Deadline deadline) override { return end_.wait(token, deadline); }
  void close() override { gate_->close(); }
  mongo::ConnectionGate& gate() { return *gate_; }
  WorkEnd& end() { return end_; }

 private:
  std::shared_ptr<mongo::ConnectionGate> gate_;
  WorkEnd end_;
};

// The result of `work`, or "job.cancelled" as soon as the token is
// cancelled; "conn.notConnected" when the connection was closed under it.
template <class T>
Result<T> own_call(mongo::Client& client, const CancelToken& token, std::function<Result<T>(mongo::Lease&)> work,
                   std::optional<CallTarget> target = std::nullopt) {
  if (token.is_cancelled()) return fail(state::job_cancelled());
  auto leased = client.lease_own();
  if (!leased) return fail(std::move(leased).error());
  auto call = std::make_shared<CallInFlight>(leased->gate());
  auto [sender, receiver] = OneShot<Result<T>>::create();
  std::thread([client = client.shared_from_this(), call, lease = std::move(*leased), work = std::move(work),
               sender = std::move(sender)]() mutable {
    set_current_thread_name("mg-server-call");
    Result<T> result = work(lease);
    if (!result && client->is_shut_down()) result = fail(AppError("conn.notConnected"));
    if (sender.is_closed() || call->gate().stopped()) {
      // The job is gone, or the connection was ended under the call.
      std::move(lease).discard();
    } else {
      mongo::Lease done = std::move(lease);  // idle again before the job goes on
    }
    (void)std::move(sender).send(std::move(result));
    call->end().end();
  }).detach();
  auto received = receiver.wait(token);
  if (received.status() == ReceiveStatus::cancelled) {
    if (call->gate().stop_unsent() == mongo::ConnectionGate::Stop::pending &&
        call->wait_ended(CancelToken(), deadline_after(kCallCancelGrace)) != WaitResult::ready) {
      if (target) {
        hold_fence(target->db, target->coll, call);
      } else {
        call->close();
      }
    }
    return fail(state::job_cancelled());
  }
  if (!received) return fail(AppError("other").with_detail("a server call ended without its result"));
  return std::move(*received);
}

}  // namespace mg::transfer
