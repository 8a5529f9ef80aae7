#include "host/bridge.hpp"

namespace mg::host {

void Bridge::call(ipc::Call call, const Caller& caller) const {
  if (call.command.starts_with("plugin:") && !access_.admit(call.command, caller)) {
    std::move(call.responder).send(ipc::reject(call.command + " not allowed for this page"));
    return;
  }
  dispatcher_->dispatch(std::move(call));
}

}  // namespace mg::host
