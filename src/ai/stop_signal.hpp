#pragma once
// StopSignal: the stop and the end of one running copilot turn, shared
// (std::shared_ptr) by the turn and AiState's running-turn map.
//
// The stop: ai_stop() calls signal() from whatever thread handles the user's
// stop. The turn hands token() to its model request and its tool calls, whose
// waits the cancel wakes at once, and checks signalled() before it takes each
// streamed item, so a stop and an item ready at the same moment end the turn
// without the item. Signalling is sticky and idempotent: a stop given while
// the turn is busy elsewhere is seen at its next check, and a signal is never
// withdrawn; a new turn gets a new one.
// Pending approvals are refused by ai_stop() itself, not through this signal.
//
// The end: the turn calls mark_finished() once, after its attempt to save its
// chat, whatever that gave. A stop does not mark the end: the turn still
// saves what it has.
//
// Thread-safe: every member may be called from any thread. Neither copyable
// nor movable.

#include <condition_variable>
#include <mutex>

#include "core/cancel.hpp"

namespace mg::ai {

class StopSignal {
 public:
  void signal() const { token_.cancel(); }
  bool signalled() const { return token_.is_cancelled(); }
  const CancelToken& token() const { return token_; }

  void mark_finished() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    cv_.notify_all();
  }

 private:
  CancelToken token_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
};

}  // namespace mg::ai
