#pragma once
// The server calls the program makes on its own (a monitor's readings, a
// capture's settings and restores, the identity reads and index checks of
// the patterns report): each has a reply bound of its own, fitted to what it
// serves, and runs in a share of its server's own.
//
// A bound ends the calls of the threads that take its token (a CancelScope
// of mongo/cancel_scope.hpp) once its time has passed on the program's
// timer queue, or at once when the work it was made in is cancelled (the
// token bound to the thread then: the program's exit). A server that froze
// or a link that stopped without a reset then holds a call only that long,
// not the driver's own socket time-out of minutes. A user's own commands
// keep the driver's defaults: nothing here touches them.
//
// The calls to one server are grouped by its address, as the connection
// string names it: connections through one relay or to one host are one
// server to the shares (core/executor.hpp's WorkShares), which run only a
// few of one server's tasks at once and keep first places for servers with
// nothing running.
//
// Thread-safety: a CallBound is made and read on any thread; its token may
// be bound on several threads at once (the readings of one cycle).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/executor.hpp"
#include "core/timer_queue.hpp"

namespace mg::state {
class AppState;
}

namespace mg::monitor {

// The group of the program's own work on the server that `uri` (a
// connection string) reaches: its hosts, sorted and joined, and its
// replica set's name. The whole text when it names no host.
std::string server_group(std::string_view uri);
// The group of the open connection `conn_id` of `state`; empty when it is
// not open.
std::string server_group_of(const state::AppState& state, std::string_view conn_id);

// Runs `task` in `kind`'s share of `work`, in `server`'s group (see
// Share::spawn); false, dropping it unrun, when there is no share or it
// refuses the task.
bool spawn_for_server(WorkShares* work, CallerKind kind, const std::string& server, Share::Task task,
                      const CancelToken& cancel = {});

// A reply bound: its token is cancelled once `bound` has passed on
// `timers` (none without a queue: then only the work's own end cancels
// it), or as soon as the token bound to the making thread is.
class CallBound {
 public:
  CallBound(const std::shared_ptr<TimerQueue>& timers, std::chrono::milliseconds bound);
  // Removes its timer (end()).
  ~CallBound();
  CallBound(const CallBound&) = delete;
  CallBound& operator=(const CallBound&) = delete;

  // Its time is no longer waited for: the timer goes (the token stays as
  // it is). Idempotent.
  void end();

  // The token to bind to the threads of the bounded calls.
  const CancelToken& token() const { return token_; }
  std::chrono::milliseconds bound() const { return bound_; }
  // Whether the bound's time passed (not the work's end).
  bool passed() const { return token_.is_cancelled() && !(outer_ && outer_->is_cancelled()); }

  // An error of a call it ended, said as such: "mongo.timeout" with the
  // bound in its detail; any other error as it is.
  AppError explain(AppError error) const;
  template <class T>
  Result<T> explain(Result<T> result) const {
    if (result || !passed()) return result;
    return std::unexpected(explain(std::move(result).error()));
  }

 private:
  CancelToken token_;
  std::chrono::milliseconds bound_;
  std::optional<CancelToken> outer_;
  std::optional<CancelCallback> linked_;
  std::weak_ptr<TimerQueue> timers_;
  std::optional<TimerQueue::Handle> timer_;
};

// The reply bound of a monitor's cycle: a few intervals, at least 1 s and
// at most a minute.
std::chrono::milliseconds cycle_bound(std::chrono::milliseconds interval);

}  // namespace mg::monitor
