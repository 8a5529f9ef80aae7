#pragma once
// StopSignal: the stop of one running copilot turn, shared (std::shared_ptr)
// by the turn and AiState's running-turn map.
//
// The stop: ai_stop() calls signal() from whatever thread handles the user's
// stop. The turn hands token() to its model request and its tool calls, whose
// waits the cancel wakes at once, and checks signalled() before it takes each
// streamed item, so a stop and an item ready at the same moment end the turn
// without the item. Signalling is sticky and idempotent: a stop given while
// the turn is busy elsewhere is seen at its next check, and a signal is never
// withdrawn; a new turn gets a new one.
// Pending approvals are refused by ai_stop() itself, not through this signal.
// A stop does not end the turn at once: the turn still saves what it has.
//
// Thread-safe: every member may be called from any thread. Neither copyable
// nor movable.

#include "core/cancel.hpp"

namespace mg::ai {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void signal() const { token_.cancel(); }
  bool signalled() const { return token_.is_cancelled(); }
  const CancelToken& token() const { return token_; }

 private:
  CancelToken token_;
};

}  // namespace mg::ai
