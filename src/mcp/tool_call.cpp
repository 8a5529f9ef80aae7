#include "mcp/tool_call.hpp"

#include <deque>
#include <utility>
#include <vector>

#include "ai/user_view.hpp"
#include "core/oneshot.hpp"
#include "mcp/activity_batch.hpp"
#include "mcp/mcp_events.hpp"

namespace mg::mcp {

void start_mcp_call_tool(const ipc::AppHandle& app, const std::string& name, const mg::Json& arguments,
                         const CancelToken& cancel, std::chrono::milliseconds wait, const ai::ToolCallResume& resume,
                         std::move_only_function<void(ai::ToolCallResult)> done) {
  auto ai_state = app.state<ai::AiState>();
  if (!ai_state) {
    done({std::string(ai::kDenialText), true});
    return;
  }
  // The screen of the page the user used last, taken once: the summary, the
  // approval card and the target all read it.
  auto view = ai::user_view_snapshot(*ai_state);
  ai::ToolItem item{{},
                    name,
                    ai::tool_catalogue(app)->summary(name, arguments, view),
                    ai::ToolStatus::pending,
                    std::nullopt,
                    ai::ToolSource::mcp};
  // The item goes to the pages that listen; with none (an agent at work
  // while no window is open) it is not even written out. A call costs its
  // pages one event, its final state, shown after its answer has gone out
  // with the others of its pace (see ActivityBatch); one that may ask the
  // user is shown at its start too, at once, since its approval card names
  // it. A call of a free tool is shown or not as pages listen when it
  // starts. Only a call that may ask needs its id before it ends (its card
  // names it); a free call's final state gets its id where it is shown.
  ai::ToolUpdate publish = [](const ai::ToolItem&) {};
  const bool may_ask = ai::tool_class(name) != 0;
  auto batch = app.state<ActivityBatch>();
  if (may_ask) item.id = activity_id();
  if (may_ask || app.events().size() != 0) {
    publish = [app, may_ask, batch](const ai::ToolItem& state) {
      if (app.events().size() == 0) return;
      switch (state.status) {
        case ai::ToolStatus::pending:
          if (may_ask) ipc::emit(app, AgentActivity{state});
          return;
        case ai::ToolStatus::running:
          return;
        default:
          if (batch) {
            batch->add(app, state);
          } else {
            ai::ToolItem shown = state;
            if (shown.id.empty()) shown.id = activity_id();
            ipc::emit(app, AgentActivity{std::move(shown)});
          }
      }
    };
  }
  ai::ToolCall call{item.id, name, arguments, std::move(view)};
  ai::start_tool_call(app, std::move(call), std::move(item), publish, cancel, wait, resume,
                      [done = std::move(done), app, batch](ai::ToolCallResult result,
                                                           std::optional<ai::ApprovalOutcome> outcome) mutable {
                        if (outcome == ai::ApprovalOutcome::timed_out) result.text = std::string(kApprovalTimeoutText);
                        done(std::move(result));
                        if (batch) batch->schedule(app);
                      });
}

ai::ToolCallResult mcp_call_tool(const ipc::AppHandle& app, const std::string& name, const mg::Json& arguments,
                                 const CancelToken& cancel, std::chrono::milliseconds wait) {
  // The rest of the call is handed back to this thread.
  struct Mailbox {
    Mutex mutex;
    CondVar ready;
    std::deque<std::move_only_function<void()>> tasks MG_GUARDED_BY(mutex);
    std::optional<ai::ToolCallResult> result MG_GUARDED_BY(mutex);
  };
  auto box = std::make_shared<Mailbox>();
  start_mcp_call_tool(
      app, name, arguments, cancel, wait,
      [box](std::move_only_function<void()> task) {
        MutexLock lock(box->mutex);
        box->tasks.push_back(std::move(task));
        box->ready.notify_all();
      },
      [box](ai::ToolCallResult result) {
        MutexLock lock(box->mutex);
        box->result = std::move(result);
        box->ready.notify_all();
      });
  MutexLock lock(box->mutex);
  for (;;) {
    box->ready.wait(box->mutex, [&]() MG_REQUIRES(box->mutex) { return box->result || !box->tasks.empty(); });
    if (box->result) return std::move(*box->result);
    auto task = std::move(box->tasks.front());
    box->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace mg::mcp
