#include "mcp/activity_batch.hpp"

#include "core/timer_queue.hpp"
#include "mcp/mcp_events.hpp"

namespace mg::mcp {

void ActivityBatch::add(const ipc::AppHandle& app, const ai::ToolItem& item) {
  MutexLock lock(mutex_);
  waiting_.emplace_back(app.event_sink(), item);
}

void ActivityBatch::schedule(const ipc::AppHandle& app) {
  {
    MutexLock lock(mutex_);
    if (armed_ || waiting_.empty()) return;
    armed_ = true;
  }
  // Run or dropped, the timer shows what waits.
  auto due = std::shared_ptr<void>(nullptr, [self = weak_from_this()](void*) {
    if (auto batch = self.lock()) batch->due();
  });
  auto timers = app.state<TimerQueue>();
  if (!timers) return;  // `due` goes now
  timers->at(timers->clock().now() + kPace, [due = std::move(due)]() mutable { due.reset(); });
}

void ActivityBatch::due() {
  std::vector<std::pair<std::shared_ptr<ipc::EventSink>, ai::ToolItem>> now;
  {
    MutexLock lock(mutex_);
    armed_ = false;
    now.swap(waiting_);
  }
  for (const auto& [sink, item] : now) {
    if (sink->size() != 0) ipc::emit(*sink, AgentActivity{item});
  }
}

}  // namespace mg::mcp
