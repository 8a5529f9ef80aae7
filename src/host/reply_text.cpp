/*
 * Wraps a call's outcome in one JSON envelope, moving a successful value in, then turns the
 * envelope into text.
 */
#include "host/reply_text.hpp"

#include <utility>

namespace mg::host {

ipc::TextBuffer window_reply_text(ipc::Reply outcome) {
  ipc::Json envelope = ipc::Json::object();
  if (outcome) {
    envelope["ok"] = true;
    envelope["value"] = std::move(*outcome);
  } else {
    envelope["ok"] = false;
    envelope["error"] = outcome.error().value();
  }
  return ipc::reply_text(std::move(envelope));
}

}  // namespace mg::host
