/*
 * Provides a shared clock on the system's time and a manual one that advance() moves. The manual
 * clock keeps its time, the sleepers' deadlines and the step listeners in one block under one
 * mutex. A sleeper records its deadline there and waits; advance() moves the time, wakes sleepers
 * to test their deadlines again, then calls the listeners.
 */
#include "core/clock.hpp"

#include <stop_token>
#include <vector>

#include "core/wait.hpp"

namespace mg {

namespace {

class RealClock final : public Clock {
 public:
  Deadline now() const override { return SteadyClock::now(); }
  std::int64_t epoch_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool sleep_until(Deadline deadline, const CancelToken& token) const override {
    return mg::sleep_until(deadline, token) == WaitResult::ready;
  }
};

}  // namespace

Clock::Subscription Clock::on_step(const Listener& /*listener*/) const { return nullptr; }

const std::shared_ptr<const Clock>& real_clock() {
  // Never destroyed: threads may still read it while the program exits.
  static const auto* clock = new std::shared_ptr<const Clock>(std::make_shared<RealClock>());
  return *clock;
}

ManualClock::ManualClock() : shared_(std::make_shared<Shared>()) {}

Deadline ManualClock::now() const {
  MutexLock lock(shared_->mutex);
  return shared_->now;
}

std::int64_t ManualClock::epoch_ms() const {
  MutexLock lock(shared_->mutex);
  // Whole milliseconds, fractions cut off: a start of 1000 ms moved on by 1.5 ms reads 1001.
  return shared_->start_epoch_ms +
         std::chrono::duration_cast<std::chrono::milliseconds>(shared_->now - shared_->start).count();
}

bool ManualClock::sleep_until(Deadline deadline, const CancelToken& token) const {
  MutexLock lock(shared_->mutex);
  std::stop_token stop = token.stop_token();
  // A token cancelled beforehand wins even over a deadline already reached.
  if (stop.stop_requested()) return false;
  auto wake = shared_->wakes.insert(deadline);
  shared_->sleepers_changed.notify_all();
  bool came =
      shared_->moved.wait(shared_->mutex, stop, [&]() MG_REQUIRES(shared_->mutex) { return shared_->now >= deadline; });
  // Erases this sleeper's own entry; others with an equal deadline keep theirs.
  shared_->wakes.erase(wake);
  shared_->sleepers_changed.notify_all();
  return came;
}

Clock::Subscription ManualClock::on_step(const Listener& listener) const {
  MutexLock lock(shared_->mutex);
  std::uint64_t id = shared_->next_listener++;
  shared_->listeners.emplace(id, listener);
  // The handle may outlive the clock: it holds the shared part, weakly.
  std::weak_ptr<Shared> weak = shared_;
  // The pointer is null, yet its deleter still runs when the last copy goes, which ends the
  // subscription. Testing the handle for null therefore says nothing about it.
  return std::shared_ptr<const void>(nullptr, [weak, id](const void*) {
    if (auto shared = weak.lock()) {
      MutexLock inner(shared->mutex);
      shared->listeners.erase(id);
    }
  });
}

void ManualClock::advance(SteadyClock::duration step) {
  std::vector<Listener> listeners;
  {
    MutexLock lock(shared_->mutex);
    shared_->now += step;
    for (const auto& [id, listener] : shared_->listeners) listeners.push_back(listener);
  }
  shared_->moved.notify_all();
  shared_->sleepers_changed.notify_all();
  // Called on copies with the mutex released, so a listener may use this clock without deadlock.
  // One unsubscribed after the copying is still called for this step.
  for (const auto& listener : listeners) listener();
}

std::size_t ManualClock::sleepers() const {
  MutexLock lock(shared_->mutex);
  return shared_->waiting();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) const {
  MutexLock lock(shared_->mutex);
  // The limit runs on real time, since manual time stands still during the wait.
  return shared_->sleepers_changed.wait_until(shared_->mutex, SteadyClock::now() + limit,
                                              [&]()
                                                  MG_REQUIRES(shared_->mutex) { return shared_->waiting() == count; });
}

std::optional<Deadline> ManualClock::next_wake() const {
  MutexLock lock(shared_->mutex);
  // Strictly later than now: at 10 with wakes 10, 15 and 15, the answer is 15.
  auto first = shared_->wakes.upper_bound(shared_->now);
  if (first == shared_->wakes.end()) return std::nullopt;
  return *first;
}

}  // namespace mg
