#pragma once

#include <condition_variable>
#include <mutex>

#include "core/cancel.hpp"

namespace mg::ai {

// The stop signal of a running turn. Signalling is sticky: a stop given
// while the turn is busy is seen at its next wake-up, and it aborts a model
// request or an approval wait at once. The turn marks its end here, so that a
// later turn of the same chat can wait for it.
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
  void wait_finished() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_; });
  }

 private:
  CancelToken token_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
};

}  // namespace mg::ai
