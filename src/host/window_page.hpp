#pragma once
// The page a window's view shows, as the command surface sees it: messages
// for it are queued and run as scripts in the view on the main thread, in
// the order they were sent; a page replaced by a new load drops what is
// left.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/cancel.hpp"
#include "core/json_fwd.hpp"
#include "core/mutex.hpp"

#include "ipc/page.hpp"

namespace mg::host {

class WindowPage : public ipc::Page, public std::enable_shared_from_this<WindowPage> {
 public:
  explicit WindowPage(WebKitWebView* view) : view_(view) {}

  // Any thread: queues {"callback": ..., "payload": ...} for the view.
  void deliver(std::uint64_t callback, const mg::Json& payload) override;

  // The view has loaded another document: what is left is dropped, and
  // nothing more is queued; the page's calls are cancelled.
  void retire();
  // Cancelled when the page is retired: the token of its calls.
  const CancelToken& calls() const { return calls_; }

 private:
  void flush();

  WebKitWebView* view_;
  Mutex mutex_;
  std::deque<std::string> queue_ MG_GUARDED_BY(mutex_);
  bool flush_scheduled_ MG_GUARDED_BY(mutex_) = false;
  bool gone_ MG_GUARDED_BY(mutex_) = false;
  const CancelToken calls_;
};

}  // namespace mg::host
