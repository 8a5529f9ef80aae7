/*
 * Checks "plugin:" commands against the caller's access, then hands the call to the dispatcher,
 * which either dispatches it or runs it on the calling thread.
 */
#include "host/bridge.hpp"

namespace mg::host {

bool Bridge::admitted(ipc::Call& call, const Caller& caller) const {
  if (call.command.starts_with("plugin:") && !access_.admit(call.command, caller)) {
    // This refusal is the call's one reply and uses up the responder, so a refused call must not
    // be dispatched.
    std::move(call.responder).send(ipc::reject(call.command + " not allowed for this page"));
    return false;
  }
  return true;
}

void Bridge::call(ipc::Call call, const Caller& caller) const {
  if (admitted(call, caller)) dispatcher_->dispatch(std::move(call));
}

void Bridge::call_here(ipc::Call call, const Caller& caller) const {
  if (admitted(call, caller)) dispatcher_->run_here(std::move(call));
}

}  // namespace mg::host
