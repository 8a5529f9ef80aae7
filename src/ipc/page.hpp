#pragma once
// Page: the far end of one door, the loaded interface page to which the back
// end sends messages (event deliveries and channel messages).
//
// Each door (the desktop window, the loopback HTTP host) implements it. A
// message is the envelope {"callback": <id>, "payload": <json>}, delivered to
// the callback the page registered under that number. Implementations must be
// safe to call from any thread and must deliver in the order of the calls.

#include <cstdint>

#include "core/json_fwd.hpp"

namespace mg::ipc {

class Page {
 public:
  virtual ~Page() = default;
  // Queues one message for the page's callback `callback`; never blocks on
  // the page, and is done with `payload` when it returns (a caller may
  // change it for the next page). A page that is gone drops the message.
  virtual void deliver(std::uint64_t callback, const mg::Json& payload) = 0;
};

}  // namespace mg::ipc
