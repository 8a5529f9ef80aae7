#pragma once
// ActivityBatch: the final states of the agents' tool calls, on their way to
// the pages that listen ("agent-activity"), one per application.
//
// A call's final state is added when the call ends and shown in a batch
// with the others that ended near it: the first call that finds no showing
// on its way sets the program's timer queue to show, kPace later,
// everything waiting. So a burst of calls costs its pages one showing per
// pace, not a thread's wake per call, and showing never delays an answer
// nor holds an I/O lane of the endpoint. The timer holds nothing of the
// application's states; run or dropped (the queue stopped), it shows what
// waits. An application without a timer queue shows at once.
//
// Thread-safe.

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "ai/chat_items.hpp"
#include "core/mutex.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/event_sink.hpp"

namespace mg::mcp {

class ActivityBatch : public std::enable_shared_from_this<ActivityBatch> {
 public:
  // How long a final state may wait to be shown with those after it.
  static constexpr std::chrono::milliseconds kPace{25};

  // `item`'s final state waits to be shown to `app`'s pages.
  void add(const ipc::AppHandle& app, const ai::ToolItem& item);
  // Has what waits shown within kPace; nothing when the timer of a showing
  // is set already. Called after add, so that a state added while a
  // showing goes out has a showing after it.
  void schedule(const ipc::AppHandle& app);

 private:
  // The pace has passed: shows what waits.
  void due();

  Mutex mutex_;
  std::vector<std::pair<std::shared_ptr<ipc::EventSink>, ai::ToolItem>> waiting_ MG_GUARDED_BY(mutex_);
  // The timer of a showing is set and has not come.
  bool armed_ MG_GUARDED_BY(mutex_) = false;
};

}  // namespace mg::mcp
