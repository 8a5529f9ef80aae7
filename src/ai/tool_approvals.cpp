// Approval records: what the user is asked about, the wait for an answer,
// and the commands that answer or refuse it.

#include "ai/tool_calls.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ai/ai_events.hpp"
#include "ai/ai_state.hpp"
#include "ai/handlers.hpp"
#include "ai/user_view.hpp"
#include "core/uuid.hpp"

namespace mg::ai {

using Json = mg::Json;

namespace {

// The catalogue's rows (ToolCatalogue::call_details) as the call's
// arguments: a row's name and value are its texts (a value of another kind
// in its JSON text), its count a whole number when it gives one; anything
// but an object is no row.
std::vector<ApprovalArgument> approval_arguments(const Json& rows) {
  std::vector<ApprovalArgument> arguments;
  if (!rows.is_array()) return arguments;
  auto text = [](const Json& row, const char* key) -> std::string {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    ApprovalArgument argument{text(row, "name"), text(row, "value"), std::nullopt};
    if (auto count = row.find("count"); count != row.end()) {
      if (count->is_number_unsigned()) {
        argument.count = count->get<std::size_t>();
      } else if (count->is_number_integer() && count->get<std::int64_t>() >= 0) {
        argument.count = static_cast<std::size_t>(count->get<std::int64_t>());
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace

ApprovalCall approval_call(const state::AppState* state, const ToolCatalogue& catalogue, const ToolCall& call,
                           const std::expected<ToolTarget, std::string>& target, const Json& view) {
  ApprovalCall details;
  details.tool = call.name;
  if (target && state != nullptr) {
    auto connections = state->connections.read();
    if (auto it = connections->find(target->connection_id); it != connections->end()) {
      details.connection = ApprovalCall::Connection{it->first, catalogue.shown(it->second.name),
                                                    catalogue.shown(connection_hosts(it->second.uri.view()))};
    }
  }
  auto on_screen = view_text(view, "connId");
  details.on_screen = target && on_screen && *on_screen == target->connection_id;
  if (target) {
    details.database = target->database;
    details.collection = target->collection;
    // The database the command runs on when none is given.
    if (!details.database && call.name == "run_read_command") details.database = "admin";
    if (details.database) details.database = catalogue.shown(*details.database);
    if (details.collection) details.collection = catalogue.shown(*details.collection);
  }
  details.arguments = approval_arguments(catalogue.call_details(call.name, call.arguments));
  return details;
}

Json approval_details(const state::AppState* state, const ToolCatalogue& catalogue, const ToolCall& call,
                      const std::expected<ToolTarget, std::string>& target, const Json& view) {
  return approval_call(state, catalogue, call, target, view);
}

// One approval request from its announcement to its end. Whichever comes
// first ends it: the user's answer (through its map entry's reply), the end
// of the wait (the approval timer) or the call's cancellation (handed to the
// timer's thread, which withdraws it).
struct ApprovalWait {
  AiState* ai = nullptr;
  std::string request_id;
  CancelToken cancel;
  std::weak_ptr<TimerQueue> timer;

  Mutex mutex;
  bool ended MG_GUARDED_BY(mutex) = false;
  std::optional<TimerQueue::Handle> deadline MG_GUARDED_BY(mutex);
  std::unique_ptr<CancelCallback> on_cancel MG_GUARDED_BY(mutex);
  std::move_only_function<void(ApprovalOutcome)> on_end MG_GUARDED_BY(mutex);

  void end(ApprovalOutcome outcome) {
    std::move_only_function<void(ApprovalOutcome)> report;
    std::unique_ptr<CancelCallback> watch;
    std::optional<TimerQueue::Handle> timeout;
    {
      MutexLock lock(mutex);
      if (ended) return;
      ended = true;
      report = std::move(on_end);
      watch = std::move(on_cancel);
      timeout = deadline;
    }
    if (auto t = timer.lock(); t && timeout) t->cancel(*timeout);
    // Waits for a cancel callback running on another thread (it only hands
    // a task to the timer); never runs inside it.
    watch.reset();
    // A yes that crossed the cancellation runs nothing: the request was
    // being withdrawn.
    if (outcome == ApprovalOutcome::approved && cancel.is_cancelled()) outcome = ApprovalOutcome::withdrawn;
    if (report) report(outcome);
  }

  // Takes the request out of the map and ends it with `outcome`.
  void withdraw(ApprovalOutcome outcome) {
    std::optional<PendingApproval> removed;
    ai->approvals.with([&](auto& map) {
      if (auto it = map.find(request_id); it != map.end()) {
        removed.emplace(std::move(it->second));
        map.erase(it);
      }
    });
    // Ended before the entry is dropped: its reply, dropped, answers no.
    end(outcome);
  }
};

namespace {

std::shared_ptr<TimerQueue> approval_timer(AiState& ai, const std::shared_ptr<const Clock>& clock) {
  return ai.approval_timer.with([&](std::shared_ptr<TimerQueue>& timer) {
    if (!timer) timer = std::make_shared<TimerQueue>(clock, "mg-approvals");
    return timer;
  });
}

}  // namespace

std::shared_ptr<ApprovalWait> request_approval(const ipc::AppHandle& app, AiState& ai,
                                               const std::shared_ptr<const Clock>& clock, const ToolItem& item,
                                               const ChatChannel* channel, const std::optional<std::string>& chat,
                                               const CancelToken& cancel, std::chrono::milliseconds wait,
                                               const std::optional<ApprovalCall>& details,
                                               std::move_only_function<void(ApprovalOutcome)> on_end) {
  auto pending = std::make_shared<ApprovalWait>();
  pending->ai = &ai;
  pending->request_id = uuid_v4();
  pending->cancel = cancel;
  {
    MutexLock lock(pending->mutex);
    pending->on_end = std::move(on_end);
  }
  // A call cancelled already (its client went away) asks nobody.
  if (cancel.is_cancelled()) {
    pending->end(ApprovalOutcome::withdrawn);
    return pending;
  }
  auto timer = approval_timer(ai, clock);
  pending->timer = timer;
  ApprovalReply reply(
      [pending](bool approved) { pending->end(approved ? ApprovalOutcome::approved : ApprovalOutcome::refused); });
  ai.approvals.with([&](auto& map) {
    map.insert_or_assign(pending->request_id,
                         PendingApproval{channel != nullptr ? chat : std::nullopt, std::move(reply)});
  });
  // The entry exists before the announcement, so an answer that comes at
  // once is not lost.
  if (channel != nullptr) {
    channel->send({ChatEventApproval{pending->request_id, item.id, details}});
  } else {
    ipc::emit(app, AgentApproval{pending->request_id, item, details});
  }
  // Both ends run on the timer's thread, which lives no longer than the
  // approval map (see AiState).
  auto deadline = timer->at(clock->now() + wait, [pending] { pending->withdraw(ApprovalOutcome::timed_out); });
  auto watch = std::make_unique<CancelCallback>(
      cancel, [weak = std::weak_ptr<ApprovalWait>(pending), weak_timer = std::weak_ptr<TimerQueue>(timer)] {
        auto t = weak_timer.lock();
        auto p = weak.lock();
        if (t && p) t->at(t->clock().now(), [p] { p->withdraw(ApprovalOutcome::withdrawn); });
      });
  bool ended_meanwhile = false;
  {
    MutexLock lock(pending->mutex);
    ended_meanwhile = pending->ended;
    if (!ended_meanwhile) {
      pending->deadline = deadline;
      pending->on_cancel = std::move(watch);
    }
  }
  if (ended_meanwhile) timer->cancel(deadline);
  return pending;
}

void withdraw_approval(ApprovalWait& wait) { wait.withdraw(ApprovalOutcome::withdrawn); }

bool await_approval(const ipc::AppHandle& app, AiState& ai, const std::shared_ptr<const Clock>& clock,
                    const ToolItem& item, const ChatChannel* channel, const std::optional<std::string>& chat,
                    const CancelToken& cancel, std::chrono::milliseconds wait,
                    const std::optional<ApprovalCall>& details) {
  auto pair = OneShot<ApprovalOutcome>::create();
  auto pending = request_approval(
      app, ai, clock, item, channel, chat, cancel, wait, details,
      [sender = std::move(pair.first)](ApprovalOutcome outcome) mutable { std::move(sender).send(outcome); });
  auto answer = pair.second.wait(cancel);
  // Stopped: withdrawn here and now, so the request is gone on return.
  if (answer.status() == ReceiveStatus::cancelled) {
    withdraw_approval(*pending);
    answer = pair.second.wait();
  }
  return answer.has_value() && *answer == ApprovalOutcome::approved;
}

void ai_approve(AiState& ai, const std::string& request_id, bool approved) {
  std::optional<PendingApproval> entry;
  ai.approvals.with([&](auto& map) {
    if (auto it = map.find(request_id); it != map.end()) {
      entry.emplace(std::move(it->second));
      map.erase(it);
    }
  });
  if (entry) (void)std::move(entry->reply).send(approved);
}

void ai_stop(AiState& ai, const std::string& chat_id) {
  ai.running.with([&](auto& map) {
    if (auto it = map.find(chat_id); it != map.end() && it->second.stop) it->second.stop->signal();
  });
  std::vector<PendingApproval> refused;
  ai.approvals.with([&](auto& map) {
    for (auto it = map.begin(); it != map.end();) {
      if (it->second.chat && *it->second.chat == chat_id) {
        refused.push_back(std::move(it->second));
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  });
  for (auto& r : refused) (void)std::move(r.reply).send(false);
}

// Command handlers (rows in ai/commands.cpp).

ipc::Answer<void> approve_command(ipc::Invocation& in, const ApproveArgs& args) {
  auto ai = ARG(in.state<AiState>("ai"));
  ai_approve(*ai, args.request_id, args.approved);
  return {};
}

ipc::Answer<void> stop_command(ipc::Invocation& in, const StopArgs& args) {
  auto ai = ARG(in.state<AiState>("ai"));
  ai_stop(*ai, args.chat_id);
  return {};
}

}  // namespace mg::ai
