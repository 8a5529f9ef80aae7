#include "mcp/activity_batch.hpp"

#include "core/executor.hpp"
#include "core/timer_queue.hpp"
#include "mcp/mcp_events.hpp"

namespace mg::mcp {

void ActivityBatch::add(const ipc::AppHandle& app, const ai::ToolItem& item) {
  MutexLock lock(mutex_);
  if (waiting_.size() >= kMostWaiting) {
    waiting_.pop_front();
    ++passed_over_;
  }
  waiting_.emplace_back(app.event_sink(), item);
}

std::size_t ActivityBatch::passed_over() const {
  MutexLock lock(mutex_);
  return passed_over_;
}

void ActivityBatch::schedule(const ipc::AppHandle& app) {
  {
    MutexLock lock(mutex_);
    if (armed_ || waiting_.empty()) return;
    armed_ = true;
    timers_ = app.state<TimerQueue>();
    work_ = app.state<WorkShares>();
  }
  arm();
}

void ActivityBatch::arm() {
  std::shared_ptr<TimerQueue> timers;
  {
    MutexLock lock(mutex_);
    timers = timers_.lock();
  }
  // Run or dropped, the timer hands the showing on.
  auto due = std::shared_ptr<void>(nullptr, [self = weak_from_this()](void*) {
    if (auto batch = self.lock()) batch->hand_on();
  });
  if (!timers) return;  // `due` goes now
  timers->at(timers->clock().now() + kPace, [due = std::move(due)]() mutable { due.reset(); });
}

void ActivityBatch::hand_on() {
  std::shared_ptr<WorkShares> work;
  {
    MutexLock lock(mutex_);
    work = work_.lock();
  }
  auto show = [self = weak_from_this()] {
    if (auto batch = self.lock()) batch->show(false);
  };
  // Refused (no shares, or the program ends): all of it is shown here.
  if (!spawn_work(work.get(), CallerKind::agent, show)) this->show(true);
}

void ActivityBatch::show(bool whole) {
  bool more_at_once = false;
  {
    MutexLock showing(showing_mutex_);
    for (;;) {
      if (showing_.empty()) {
        // All that waits, taken in one swap: the calls adding meanwhile never
        // wait for states being moved, however many there are.
        MutexLock lock(mutex_);
        if (waiting_.empty()) {
          armed_ = false;
          return;
        }
        showing_.swap(waiting_);
      }
      for (std::size_t shown = 0; !showing_.empty() && (whole || shown < kShowAtOnce); ++shown) {
        auto& [sink, item] = showing_.front();
        if (sink->size() != 0) {
          if (item.id.empty()) item.id = activity_id();
          ipc::emit(*sink, AgentActivity{std::move(item)});
        }
        showing_.pop_front();
      }
      // Where no work share took the showing, what came meanwhile is shown
      // here too.
      if (!whole) break;
    }
    MutexLock lock(mutex_);
    if (showing_.empty() && waiting_.empty()) {
      armed_ = false;
      return;
    }
    more_at_once = !showing_.empty() || waiting_.size() >= kShowAtOnce;
  }
  // A full batch more goes at once; fewer wait for the next pace.
  if (more_at_once) {
    hand_on();
  } else {
    arm();
  }
}

}  // namespace mg::mcp
