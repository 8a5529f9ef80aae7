#pragma once
// The text of a call's reply as the desktop window hands it to its page:
// {"ok": true, "value": ...} or {"ok": false, "error": ...}, the value's
// large document list written into the text as it is let go.

#include "ipc/json_text.hpp"
#include "ipc/reply.hpp"

namespace mg::host {

ipc::TextBuffer window_reply_text(ipc::Reply outcome);

}  // namespace mg::host
