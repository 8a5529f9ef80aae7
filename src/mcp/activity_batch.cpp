#include "mcp/activity_batch.hpp"

#include <iterator>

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
  for (;;) {
    // Taken in one swap where all of it goes (as it nearly always does), so
    // that the calls adding meanwhile never wait for states being moved.
    Waiting now;
    {
      MutexLock lock(mutex_);
      if (waiting_.empty()) {
        armed_ = false;
        return;
      }
      if (whole || waiting_.size() <= kShowAtOnce) {
        now.swap(waiting_);
      } else {
        now.assign(std::make_move_iterator(waiting_.begin()),
                   std::make_move_iterator(waiting_.begin() + kShowAtOnce));
        waiting_.erase(waiting_.begin(), waiting_.begin() + kShowAtOnce);
      }
      more_at_once = waiting_.size() >= kShowAtOnce;
    }
    for (auto& [sink, item] : now) {
      if (sink->size() == 0) continue;
      if (item.id.empty()) item.id = activity_id();
      ipc::emit(*sink, AgentActivity{std::move(item)});
    }
    // Where no work share took the showing, what came meanwhile is shown
    // here too.
    if (!whole) break;
  }
  {
    MutexLock lock(mutex_);
    if (waiting_.empty()) {
      armed_ = false;
      return;
    }
    more_at_once = more_at_once || waiting_.size() >= kShowAtOnce;
  }
  // A full batch more goes at once; fewer wait for the next pace.
  if (more_at_once) {
    hand_on();
  } else {
    arm();
  }
}

}  // namespace mg::mcp
