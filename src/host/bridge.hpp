#pragma once
// Bridge: the one entry for calls from either door. Platform commands
// ("plugin:...") must pass the command access of the calling page first; the
// program's own commands go straight to the dispatcher. Each door checks
// beforehand that the call comes from the application's own page (origin and
// frame in the window, token and Host/Origin on the loopback host).

#include <memory>
#include <string>

#include "host/command_access.hpp"
#include "ipc/dispatcher.hpp"

namespace mg::host {

class Bridge {
 public:
  Bridge(std::shared_ptr<const ipc::Dispatcher> dispatcher, const CommandAccess& access)
      : dispatcher_(std::move(dispatcher)), access_(access) {}

  // Runs one call; exactly one reply goes through `call.responder`.
  void call(ipc::Call call, const Caller& caller) const;
  // The same on the calling thread, a task command too: for a door's work
  // that Dispatcher::spawn_call started, which holds the call's place.
  void call_here(ipc::Call call, const Caller& caller) const;

  const ipc::Dispatcher& dispatcher() const { return *dispatcher_; }

 private:
  // Whether the page may make `call`; a call it may not make is answered.
  bool admitted(ipc::Call& call, const Caller& caller) const;

  std::shared_ptr<const ipc::Dispatcher> dispatcher_;
  const CommandAccess& access_;
};

}  // namespace mg::host
