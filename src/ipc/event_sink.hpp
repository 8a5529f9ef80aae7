#pragma once
// EventSink: the named events of the back end and the pages listening to
// them. Back-end code emits through the typed emitters of ipc/events.hpp,
// which hold the one table of event names; emit() here is their transport.
//
// A page subscribes with the platform command "plugin:event|listen", naming
// one of its callbacks; every later emit of that event is delivered to that
// callback as {"event": <name>, "id": <event id>, "payload": <payload>}.
// Subscriptions belong to the page that made them: when a page goes away or
// reloads, its door calls forget().
//
// Thread-safe. The lock guards only the subscription list; deliveries happen
// after it is released (Page::deliver only queues).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/mutex.hpp"

#include "ipc/page.hpp"

namespace mg::ipc {

class EventSink {
 public:
  // Subscribes `page`'s callback `handler` to `event`; returns the event id,
  // unique for the process, starting at 1.
  std::uint64_t listen(std::string event, const std::shared_ptr<Page>& page, std::uint64_t handler);
  // Ends the subscription `event_id` of `event`; an unknown pair does nothing.
  void unlisten(std::string_view event, std::uint64_t event_id);
  // Ends every subscription of `page`.
  void forget(const Page* page);
  // Sends `payload` to every subscriber of `event`, in subscription order.
  void emit(std::string_view event, const mg::Json& payload);
  // The number of live subscriptions; read without the lock, so that a
  // caller on a hot path may ask whether anyone listens at all.
  std::size_t size() const { return count_.load(std::memory_order_acquire); }

  // Called with every event emitted from now on, listened to or not, on
  // the emitting thread before the pages get it (the test harness holds
  // each payload to its declared type). Replaces an earlier watch; an
  // empty one ends it.
  using Watch = std::function<void(std::string_view event, const mg::Json& payload)>;
  void watch(Watch watch);

 private:
  struct Subscription {
    std::string event;
    std::uint64_t id;
    std::weak_ptr<Page> page;
    const Page* page_key;
    std::uint64_t handler;
  };
  // Keeps count_ the size of subscriptions_.
  void counted() MG_REQUIRES(mutex_) { count_.store(subscriptions_.size(), std::memory_order_release); }

  mutable Mutex mutex_;
  std::atomic<std::size_t> count_{0};
  std::uint64_t next_id_ MG_GUARDED_BY(mutex_) = 1;
  std::vector<Subscription> subscriptions_ MG_GUARDED_BY(mutex_);
  std::shared_ptr<const Watch> watch_ MG_GUARDED_BY(mutex_);
};

}  // namespace mg::ipc
