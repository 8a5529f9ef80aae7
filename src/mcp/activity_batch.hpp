#pragma once
// ActivityBatch: the final states of the agents' tool calls, on their way to
// the pages that listen ("agent-activity"), one per application.
//
// A call's final state is added when the call ends and shown in a batch
// with the others that ended near it: the first call that finds no showing
// on its way sets the program's timer queue to hand, kPace later, the
// showing to the program's own work (WorkShares), which shows at most
// kShowAtOnce states a task: a full batch more goes on at once, fewer wait
// for the next pace. So a burst of calls costs its pages one showing per
// pace, not a thread's wake per call; showing never delays an answer, holds
// an I/O lane of the endpoint or the timer queue's thread for long, and
// keeps up with any rate of calls. The timer and the tasks hold nothing of
// the application's states; a timer or task dropped unrun hands on or
// shows where it is dropped. An application without a timer queue or work
// shares shows at once.
//
// Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "ai/chat_items.hpp"
#include "core/mutex.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/event_sink.hpp"

namespace mg {
class TimerQueue;
class WorkShares;
}  // namespace mg

namespace mg::mcp {

class ActivityBatch : public std::enable_shared_from_this<ActivityBatch> {
 public:
  // How long a final state may wait to be shown with those after it.
  static constexpr std::chrono::milliseconds kPace{25};
  // The most states one task shows.
  static constexpr std::size_t kShowAtOnce = 1024;
  // The most states waiting: past it, calls ending faster than their states
  // are shown cost no memory, and the oldest waiting state is not shown. (A
  // showing holds at most as many more, those it has taken.)
  static constexpr std::size_t kMostWaiting = 65536;

  // `item`'s final state waits to be shown to `app`'s pages.
  void add(const ipc::AppHandle& app, const ai::ToolItem& item);
  // States not shown, the oldest waiting when kMostWaiting were.
  std::size_t passed_over() const;
  // Has what waits shown within kPace; nothing when the timer of a showing
  // is set already. Called after add, so that a state added while a
  // showing goes out has a showing after it.
  void schedule(const ipc::AppHandle& app);

 private:
  // Sets the timer of the next showing.
  void arm();
  // The pace has passed: the showing goes to the program's work.
  void hand_on();
  // Shows a batch of what waits, then hands on or arms again; or, `whole`,
  // everything waiting, where no work share took the showing.
  void show(bool whole);

  mutable Mutex mutex_;
  std::size_t passed_over_ MG_GUARDED_BY(mutex_) = 0;
  using Waiting = std::deque<std::pair<std::shared_ptr<ipc::EventSink>, ai::ToolItem>>;
  Waiting waiting_ MG_GUARDED_BY(mutex_);
  // What the showing has taken and not shown yet; taken before mutex_.
  Mutex showing_mutex_;
  Waiting showing_ MG_GUARDED_BY(showing_mutex_);
  // A showing is on its way (its timer set, or its task handed on), and
  // the timer queue and work shares of the application it is for.
  bool armed_ MG_GUARDED_BY(mutex_) = false;
  std::weak_ptr<TimerQueue> timers_ MG_GUARDED_BY(mutex_);
  std::weak_ptr<WorkShares> work_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg::mcp
