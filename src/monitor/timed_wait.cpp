#include "monitor/timed_wait.hpp"

#include <optional>
#include <utility>

#include "core/mutex.hpp"

namespace mg::monitor {
namespace {

// One wait from its start to its end. The queue's callback for its time
// owns it; the watches of its tokens only hand its end to the queue, so it
// ends, and its watches go, on the queue's thread and never inside a watch.
struct TimedWait {
  // Reached only on the queue's thread, where the queue is alive.
  TimerQueue* queue = nullptr;

  Mutex mutex;
  bool ended MG_GUARDED_BY(mutex) = false;
  std::optional<TimerQueue::Handle> deadline MG_GUARDED_BY(mutex);
  std::vector<std::unique_ptr<CancelCallback>> watches MG_GUARDED_BY(mutex);
  std::move_only_function<void(WaitEnd)> then MG_GUARDED_BY(mutex);

  // On the queue's thread.
  void end(WaitEnd why) {
    std::move_only_function<void(WaitEnd)> run;
    std::vector<std::unique_ptr<CancelCallback>> gone;
    std::optional<TimerQueue::Handle> timeout;
    {
      MutexLock lock(mutex);
      if (ended) return;
      ended = true;
      run = std::move(then);
      gone.swap(watches);
      timeout = deadline;
    }
    if (why == WaitEnd::cancelled && timeout) (void)queue->cancel(*timeout);
    // A watch running on another thread is waited for: it only hands a
    // callback to the queue.
    gone.clear();
    if (run) run(why);
  }
};

}  // namespace

void wait_on_timers(const std::shared_ptr<TimerQueue>& timers, Deadline when, const std::vector<CancelToken>& tokens,
                    std::move_only_function<void(WaitEnd)> then) {
  auto wait = std::make_shared<TimedWait>();
  wait->queue = timers.get();
  {
    MutexLock lock(wait->mutex);
    wait->then = std::move(then);
  }
  const TimerQueue::Handle deadline = timers->at(when, [wait] { wait->end(WaitEnd::time); });
  std::vector<std::unique_ptr<CancelCallback>> watches;
  watches.reserve(tokens.size());
  for (const CancelToken& token : tokens) {
    watches.push_back(std::make_unique<CancelCallback>(
        token, [weak = std::weak_ptr<TimedWait>(wait), weak_timers = std::weak_ptr<TimerQueue>(timers)] {
          auto queue = weak_timers.lock();
          if (!queue) return;
          (void)queue->at(queue->clock().now(), [weak] {
            if (auto held = weak.lock()) held->end(WaitEnd::cancelled);
          });
        }));
  }
  bool ended = false;
  {
    MutexLock lock(wait->mutex);
    ended = wait->ended;
    if (!ended) {
      wait->deadline = deadline;
      wait->watches = std::move(watches);
    }
  }
  // Ended already (a token was cancelled, or the time had come): its
  // callback for the time goes now rather than at the time.
  if (ended) (void)timers->cancel(deadline);
}

}  // namespace mg::monitor
