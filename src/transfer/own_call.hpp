#pragma once
// One server call of a job that a cancel does not wait for.
//
// The call runs on a thread of its own with a connection of its own
// (mongo::Client::lease_own) while the job waits for its result together
// with its cancel token. A cancelled job returns at once; the thread, once
// the call returns, destroys its connection rather than keeping it.
//
// `work` runs on that thread, possibly after the caller has returned: it
// must own what it uses (capture by value).

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/oneshot.hpp"
#include "core/thread_name.hpp"
#include "mongo/client.hpp"
#include "state/job_runner.hpp"

namespace mg::transfer {

// The result of `work`, or "job.cancelled" as soon as the token is
// cancelled.
template <class T>
Result<T> own_call(mongo::Client& client, const CancelToken& token, std::function<Result<T>(mongo::Lease&)> work) {
  auto [sender, receiver] = OneShot<Result<T>>::create();
  std::thread([client = client.shared_from_this(), work = std::move(work), sender = std::move(sender)]() mutable {
    set_current_thread_name("mg-server-call");
    auto leased = client->lease_own();
    if (!leased) {
      (void)std::move(sender).send(fail(std::move(leased).error()));
      return;
    }
    Result<T> result = work(*leased);
    // The job is gone, maybe while the call waited for the server.
    if (sender.is_closed()) {
      std::move(*leased).discard();
      return;
    }
    { mongo::Lease done = std::move(*leased); }  // idle again before the job goes on
    (void)std::move(sender).send(std::move(result));
  }).detach();
  auto received = receiver.wait(token);
  if (received.status() == ReceiveStatus::cancelled) return fail(state::job_cancelled());
  if (!received) return fail(AppError("other").with_detail("a server call ended without its result"));
  return std::move(*received);
}

}  // namespace mg::transfer
