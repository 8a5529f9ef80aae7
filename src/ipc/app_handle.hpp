#pragma once
// AppHandle: what a command receives as "app": the managed-state registry and
// the event sink of the running application. Cheap to copy; copies keep both
// alive, so a task may hold one for as long as it runs. Events are emitted
// through the typed emitters of ipc/events.hpp.

#include <memory>

#include "ipc/event_sink.hpp"
#include "ipc/state_registry.hpp"

namespace mg::ipc {

class AppHandle {
 public:
  AppHandle(std::shared_ptr<StateRegistry> states, std::shared_ptr<EventSink> events)
      : states_(std::move(states)), events_(std::move(events)) {}

  StateRegistry& states() const { return *states_; }
  EventSink& events() const { return *events_; }
  // The sink itself, for long-lived work that emits but must not keep the
  // states alive (a wait on the program's timer queue, which the states own).
  const std::shared_ptr<EventSink>& event_sink() const { return events_; }

  // The registered state of type T, or null.
  template <class T>
  std::shared_ptr<T> state() const {
    return states_->get<T>();
  }

 private:
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<EventSink> events_;
};

}  // namespace mg::ipc
