/*
 * Carries messages from whichever thread sends them to the view's main thread. deliver() queues a
 * finished script under the mutex and posts a flush unless one is already pending; flush() takes
 * the whole queue and evaluates it with the mutex released. After retire() both do nothing.
 */
#include "host/window_page.hpp"

#include <utility>

#include "core/json.hpp"

#include "host/main_thread.hpp"
#include "ipc/json_text.hpp"

namespace mg::host {

void WindowPage::deliver(std::uint64_t callback, const mg::Json& payload) {
  // {"callback": ..., "payload": ...}, the payload written where it is.
  std::string script = R"(window.__mossgate_deliver && window.__mossgate_deliver({"callback":)";
  script += std::to_string(callback);
  script += R"(,"payload":)";
  ipc::write_json_text(script, payload);
  script += "});";
  bool schedule = false;
  {
    MutexLock lock(mutex_);
    if (gone_) return;
    queue_.push_back(std::move(script));
    schedule = !flush_scheduled_;
    flush_scheduled_ = true;
  }
  if (schedule) {
    std::weak_ptr<WindowPage> weak = weak_from_this();
    run_on_main([weak] {
      if (auto self = weak.lock()) self->flush();
    });
  }
}

void WindowPage::retire() {
  {
    MutexLock lock(mutex_);
    gone_ = true;
    queue_.clear();
  }
  // The page's calls still running have nobody to answer.
  calls_.cancel();
}

void WindowPage::flush() {
  std::deque<std::string> batch;
  {
    MutexLock lock(mutex_);
    // Cleared under the same lock that empties the queue, so a script queued from here on posts a
    // flush of its own instead of waiting unseen.
    flush_scheduled_ = false;
    if (gone_) return;
    batch.swap(queue_);
  }
  for (const auto& script : batch) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace mg::host
