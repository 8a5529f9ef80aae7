#pragma once
// The window's calls as the page posts them, {"cmd": <name>, "args":
// <object>} in JSON text, read and handed to the bridge. The window's main
// loop only copies the text out of the page; this runs on a worker.

#include <memory>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "host/bridge.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/page.hpp"

namespace mg::host {

// Reads `text` through the doors' bounded call reader and makes the call
// from `page` (the window labelled `label`) in the window's share of
// capacity, cancelled with `cancel` (the page unloaded); exactly one reply
// goes through `responder`. A text that is no call is answered with a
// rejection.
void dispatch_window_call(std::string_view text, const Bridge& bridge, std::shared_ptr<ipc::Page> page,
                          const std::string& label, ipc::Responder responder, const CancelToken& cancel = {});

// The same, off the calling thread: the text is read, and the call run, on
// one thread of the window's share that the call needs (a quick command's,
// a sync command's or the others', see Dispatcher::spawn_call), so a text
// being read or a sync command never keeps a quick call waiting. A call
// refused because that share is full is answered "call.busy".
void spawn_window_call(std::string text, const std::shared_ptr<const Bridge>& bridge, std::shared_ptr<ipc::Page> page,
                       std::string label, ipc::Responder responder, const CancelToken& cancel = {});

// The command a call's text names, read from its start as the page writes
// it ({"cmd":"<name>", ...}) without reading the rest; empty when the text
// does not start that way.
std::string_view called_command(std::string_view text);

}  // namespace mg::host
