/*
 * Subscriptions sit in one vector under the mutex, and the methods that change it end in
 * counted(), which refreshes the number size() reads without the lock. An emit gathers its targets
 * and the watch while locked and calls them unlocked, so either may call back into the sink
 * without deadlock. A page forgotten in between can therefore still get that one event.
 */
#include "ipc/event_sink.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace mg::ipc {

std::uint64_t EventSink::listen(std::string event, const std::shared_ptr<Page>& page, std::uint64_t handler) {
  MutexLock lock(mutex_);
  std::uint64_t id = next_id_++;
  // The raw pointer lets forget() match the page by address even after the weak pointer has
  // expired.
  subscriptions_.push_back(Subscription{std::move(event), id, page, page.get(), handler});
  counted();
  return id;
}

void EventSink::unlisten(std::string_view event, std::uint64_t event_id) {
  MutexLock lock(mutex_);
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.id == event_id && s.event == event; });
  counted();
}

void EventSink::forget(const Page* page) {
  MutexLock lock(mutex_);
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.page_key == page; });
  counted();
}

void EventSink::watch(Watch watch) {
  // An emit that already took the old watch still finishes with it.
  auto held = watch ? std::make_shared<const Watch>(std::move(watch)) : nullptr;
  MutexLock lock(mutex_);
  watch_ = std::move(held);
}

void EventSink::emit(std::string_view event, const mg::Json& payload) {
  struct Target {
    std::shared_ptr<Page> page;
    std::uint64_t handler;
    std::uint64_t id;
  };
  std::vector<Target> targets;
  std::shared_ptr<const Watch> watch;
  {
    MutexLock lock(mutex_);
    watch = watch_;
    // Subscriptions of pages that are gone are dropped on the way.
    std::erase_if(subscriptions_, [](const Subscription& s) { return s.page.expired(); });
    counted();
    for (const auto& s : subscriptions_) {
      if (s.event != event) continue;
      // The strong reference keeps the page alive until its delivery below is done.
      if (auto page = s.page.lock()) targets.push_back(Target{std::move(page), s.handler, s.id});
    }
  }
  if (watch) (*watch)(event, payload);
  if (targets.empty()) return;
  // One envelope for every target, its id set for each: a page takes its
  // message before deliver returns.
  mg::Json envelope;
  envelope["event"] = event;
  envelope["id"] = targets.front().id;
  envelope["payload"] = payload;
  for (const auto& target : targets) {
    envelope["id"] = target.id;
    target.page->deliver(target.handler, envelope);
  }
}

}  // namespace mg::ipc
