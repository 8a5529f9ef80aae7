#include "ai/tool_calls.hpp"

#include <memory>
#include <utility>

#include "ai/ai_state.hpp"
#include "ai/handlers.hpp"
#include "ai/text.hpp"
#include "ai/user_view.hpp"
#include "core/uuid.hpp"
#include "ipc/events.hpp"
#include "platform/env.hpp"

namespace mg::ai {
namespace {

using Json = mg::Json;

std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (is_blank(text)) return std::nullopt;
  return text;
}

std::optional<std::string> view_text(const Json& view, const char* key) {
  if (!view.is_object()) return std::nullopt;
  auto it = view.find(key);
  if (it == view.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string truncate_item_output(std::string_view text) {
  if (count_chars(text) <= 4000) return std::string(text);
  return std::string(first_chars(text, 4000)) + "\u2026";
}

Json list_connections_rows(const state::AppState& state, const std::optional<std::string>& focus) {
  Json rows = Json::array();
  auto connections = state.connections.read();
  for (const auto& [id, entry] : *connections) {
    rows.push_back({{"connection_id", id}, {"name", entry.name}, {"focused", focus && *focus == id}});
  }
  return rows;
}

std::expected<ToolTarget, std::string> resolve_tool_target(const state::AppState& state, const Json& arguments,
                                                           const Json& view) {
  auto connections = state.connections.read();
  auto view_conn = view_text(view, "connId");
  std::string candidate;
  if (auto given = text_arg(arguments, "connection_id")) {
    candidate = *given;
  } else if (view_conn && connections->contains(*view_conn)) {
    candidate = *view_conn;
  } else if (connections->size() == 1) {
    candidate = connections->begin()->first;
  } else {
    return std::unexpected("No connection in focus; call list_connections and pass connection_id.");
  }
  if (!connections->contains(candidate)) {
    return std::unexpected("Connection '" + candidate + "' is not open; call list_connections.");
  }
  bool same = view_conn && *view_conn == candidate;
  ToolTarget target{candidate, text_arg(arguments, "database"), text_arg(arguments, "collection")};
  if (!target.database && same) target.database = view_text(view, "db");
  if (!target.collection && same) target.collection = view_text(view, "coll");
  return target;
}

std::string connection_hosts(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) uri.remove_prefix(scheme + 3);
  uri = uri.substr(0, uri.find_first_of("/?#"));
  if (auto at = uri.rfind('@'); at != std::string_view::npos) uri.remove_prefix(at + 1);
  return std::string(uri);
}

const ipc::ReplySpec<ApprovalCall::Connection>& reply_spec(std::type_identity<ApprovalCall::Connection>) {
  using namespace ipc::replies;
  using C = ApprovalCall::Connection;
  static const ipc::ReplySpec<C> spec{"ApprovalConnection",
                                      {field("id", &C::id), field("name", &C::name), field("host", &C::host)}};
  return spec;
}

ApprovalCall::Connection json_sample(std::type_identity<ApprovalCall::Connection>) {
  return {"3f2a", "Shop", "db1:27017"};
}

namespace {

// One row of a call's arguments, in full; "count" when a list is shown by
// its first entries.
ipc::shape::Type approval_argument() {
  using namespace ipc::shape;
  return described("ApprovalArgument", [] {
    return RecordShape{"ApprovalArgument",
                       {member("name", string()), member("value", string()), omissible("count", number())}};
  });
}

}  // namespace

const ipc::ReplySpec<ApprovalCall>& reply_spec(std::type_identity<ApprovalCall>) {
  using namespace ipc::replies;
  using ipc::shape::list;
  using C = ApprovalCall;
  static const ipc::ReplySpec<C> spec{"ApprovalCall",
                                      {field("tool", &C::tool), field("connection", &C::connection),
                                       field("onScreen", &C::on_screen, "The connection is the one the user looks at."),
                                       field("database", &C::database), field("collection", &C::collection),
                                       field("arguments", &C::arguments, list(approval_argument()))}};
  return spec;
}

ApprovalCall json_sample(std::type_identity<ApprovalCall>) {
  ApprovalCall call;
  call.tool = "insert_documents";
  call.connection = json_sample(std::type_identity<ApprovalCall::Connection>{});
  call.on_screen = true;
  call.database = "shop";
  call.collection = "orders";
  call.arguments = Json::array({Json{{"name", "documents"}, {"value", "[{sku: 'A1'}, {sku: 'B2'}]"}, {"count", 2}}});
  return call;
}

}  // namespace mg::ai

namespace mg::ipc {

const ReplySpec<ApprovalRequest>& reply_spec(std::type_identity<ApprovalRequest>) {
  using namespace replies;
  using R = ApprovalRequest;
  static const ReplySpec<R> spec{
      "AgentApproval",
      {field("requestId", &R::request_id), field("item", &R::item, shape::of<ai::ToolItem>()),
       omissible("call", &R::call, shape::of<ai::ApprovalCall>(), "The whole call the user is asked about.")}};
  return spec;
}

ApprovalRequest json_sample(std::type_identity<ApprovalRequest>) {
  using ai::json_sample;
  return {"0b7e1c9a-5d3f-4e2a-8c61-000000000002", mg::Json(json_sample(std::type_identity<ai::ToolItem>{})),
          mg::Json(json_sample(std::type_identity<ai::ApprovalCall>{}))};
}

const ReplySpec<AgentActivity>& reply_spec(std::type_identity<AgentActivity>) {
  using namespace replies;
  static const ReplySpec<AgentActivity> spec{"AgentActivity",
                                             {field("item", &AgentActivity::item, shape::of<ai::ToolItem>())}};
  return spec;
}

AgentActivity json_sample(std::type_identity<AgentActivity>) {
  return {mg::Json(ai::json_sample(std::type_identity<ai::ToolItem>{}))};
}

}  // namespace mg::ipc

namespace mg::ai {

Json approval_details(const state::AppState* state, const ToolCatalogue& catalogue, const ToolCall& call,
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
  details.arguments = catalogue.call_details(call.name, call.arguments);
  return details;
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
                                               const Json& details,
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
    ipc::emit(app, ipc::ApprovalRequest{pending->request_id, to_json(item), details});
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
                    const CancelToken& cancel, std::chrono::milliseconds wait, const Json& details) {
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

namespace {

// What the steps before the approval leave for the rest of the road.
struct Prepared {
  std::shared_ptr<AiState> ai;
  std::shared_ptr<const ToolCatalogue> catalogue;
  std::shared_ptr<state::AppState> state;
  Json view;
  std::expected<ToolTarget, std::string> target =
      std::unexpected("No connection in focus; call list_connections and pass connection_id.");
  // The call must be approved first; with the Env's clock and the card.
  bool ask = false;
  // A tool runs on a connection (the call is not answered from the
  // program's own state, and its target was found): it may wait for a server.
  bool runs_tool = false;
  std::shared_ptr<const Clock> clock;
  Json details;
  // Set when the road ended before any approval.
  std::optional<ToolCallResult> ended;
};

ToolCallResult error_ending(ToolItem& item, const ToolUpdate& update, std::string message) {
  item.status = ToolStatus::error;
  item.output = message;
  update(item);
  return ToolCallResult{std::move(message), true};
}

ToolCallResult denial(ToolItem& item, const ToolUpdate& update) {
  item.status = ToolStatus::denied;
  item.output.reset();
  update(item);
  return {std::string(kDenialText), true};
}

// The steps up to the approval: the item shown, the arguments checked, the
// target chosen, and whether the user must approve.
// A stop reaches the checks between their steps and, bound to the thread,
// the reading of each argument's text: a huge argument takes a while to
// read, and a stopped call ends as one stopped while it waited.
Prepared prepare_tool_call(const ipc::AppHandle& app, const ToolCall& call, ToolItem& item, const ToolUpdate& update,
                           const CancelToken& cancel) {
  ThreadCancel bound(cancel);
  Prepared out;
  out.ai = app.state<AiState>();
  out.catalogue = tool_catalogue(app);
  // The view the call is judged by: the turn's, or the one the user saw when
  // the call was shown. A tab switched later must not redirect it.
  out.view = call.view ? *call.view : user_view_snapshot(*out.ai);
  update(item);
  if (json_depth(call.arguments) > kMaxArgumentDepth) {
    out.ended = error_ending(item, update,
                             "The arguments of this call are nested more than " + std::to_string(kMaxArgumentDepth) +
                                 " levels deep; it did not run.");
    return out;
  }
  if (auto valid = out.catalogue->validate(call.name, call.arguments, cancel); !valid || cancel.is_cancelled()) {
    out.ended = cancel.is_cancelled() ? denial(item, update) : error_ending(item, update, valid.error().to_text());
    return out;
  }

  // The target is chosen once, before any approval: the card names it and
  // the call runs on it, whatever the user looks at when approving.
  out.state = app.state<state::AppState>();
  const bool own_answer = call.name == "get_user_view" || call.name == "list_connections";
  if (!own_answer && out.state) out.target = resolve_tool_target(*out.state, call.arguments, out.view);
  out.runs_tool = !own_answer && out.target.has_value();

  // A free tool never asks, whatever the mode: the settings are not read.
  out.ask = tool_class(call.name) != 0 &&
            asks_approval(call.name, out.ai->settings.with([](const Settings& s) { return s.approval; }));
  if (!out.ask) return out;
  // A call with no connection to run on fails now: approving it could only
  // lead to the same failure.
  if (!out.target) {
    out.ended = error_ending(item, update, out.target.error());
    return out;
  }
  // So does one that lacks what it needs and can be known now: the card
  // would name a target or arguments it cannot run with.
  if (auto ready = out.catalogue->check_before_run(call.name, call.arguments, *out.target, cancel);
      !ready || cancel.is_cancelled()) {
    out.ended = cancel.is_cancelled() ? denial(item, update) : error_ending(item, update, ready.error().to_text());
    return out;
  }
  const auto env = app.state<platform::Env>();
  if (!env) {
    out.ended = error_ending(item, update, "The application's environment is missing; the call did not run.");
    return out;
  }
  out.clock = env->clock;
  out.details = approval_details(out.state.get(), *out.catalogue, call, out.target, out.view);
  return out;
}

// The steps after the approval (or without one): the tool runs and its
// text is limited.
ToolCallResult finish_tool_call(const ipc::AppHandle& app, const ToolCall& call, ToolItem& item,
                                const ToolUpdate& update, const Prepared& prepared, const CancelToken& cancel) {
  // Cancelled meanwhile (a call that asks nobody, stopped before it ran):
  // refused like a call stopped while it waited.
  if (cancel.is_cancelled()) return denial(item, update);
  item.status = ToolStatus::running;
  update(item);
  // Checked again only after a wait for the user: a call that asked nobody
  // was checked a moment ago, and the same call always gets the same answer.
  if (prepared.ask) {
    ThreadCancel bound(cancel);
    if (auto valid = prepared.catalogue->validate(call.name, call.arguments, cancel); !valid) {
      if (cancel.is_cancelled()) return denial(item, update);
      return error_ending(item, update, valid.error().to_text());
    }
  }

  std::string text;
  if (call.name == "get_user_view") {
    text = prepared.view.is_null() ? "The user has not opened any screen yet." : to_pretty_json(prepared.view);
  } else if (call.name == "list_connections") {
    text = prepared.state ? to_pretty_json(list_connections_rows(*prepared.state, view_text(prepared.view, "connId")))
                          : "[]";
  } else {
    if (!prepared.target) return error_ending(item, update, prepared.target.error());
    auto client = state::client_by_conn_id(*prepared.state, prepared.target->connection_id);
    if (!client) return error_ending(item, update, client.error().to_text());
    auto output = prepared.catalogue->execute(call.name, call.arguments, *client, *prepared.target, app, cancel);
    if (!output && cancel.is_cancelled()) {
      // Stopped while it ran: refused like a call stopped while it waited.
      denial(item, update);
      return {output.error().to_text(), true};
    }
    if (!output) return error_ending(item, update, output.error().to_text());
    text = std::move(*output);
  }
  std::string for_model = truncate_tool_output(text);
  item.status = ToolStatus::done;
  item.output = truncate_item_output(for_model);
  update(item);
  return {std::move(for_model), false};
}

}  // namespace

ToolCallResult run_tool_call(const ipc::AppHandle& app, const ToolCall& call, ToolItem item, const ToolUpdate& update,
                             const ChatChannel* channel, const std::optional<std::string>& chat,
                             const CancelToken& cancel, std::chrono::milliseconds wait) {
  Prepared prepared = prepare_tool_call(app, call, item, update, cancel);
  if (prepared.ended) return std::move(*prepared.ended);
  if (prepared.ask &&
      !await_approval(app, *prepared.ai, prepared.clock, item, channel, chat, cancel, wait, prepared.details)) {
    return denial(item, update);
  }
  return finish_tool_call(app, call, item, update, prepared, cancel);
}

void start_tool_call(const ipc::AppHandle& app, ToolCall call, ToolItem item, ToolUpdate update,
                     const CancelToken& cancel, std::chrono::milliseconds wait, const ToolCallResume& resume,
                     ToolCallDone done) {
  // Shared by the task handed to `resume` and the approval's end; whichever
  // runs the rest of the road takes `done`. Dropped unrun, it reports the
  // call withdrawn.
  struct Road {
    Road(ipc::AppHandle app_handle, ToolCall tool_call, ToolItem tool_item, ToolUpdate publish, CancelToken cancelled,
         ToolCallDone on_done)
        : app(std::move(app_handle)),
          call(std::move(tool_call)),
          item(std::move(tool_item)),
          update(std::move(publish)),
          cancel(std::move(cancelled)),
          done(std::move(on_done)) {}
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
    ~Road() {
      if (done) done(ToolCallResult{std::string(kDenialText), true}, ApprovalOutcome::withdrawn);
    }
    void finish(ToolCallResult result) { std::exchange(done, nullptr)(std::move(result), outcome); }

    ipc::AppHandle app;
    ToolCall call;
    ToolItem item;
    ToolUpdate update;
    CancelToken cancel;
    ToolCallDone done;
    Prepared prepared;
    std::optional<ApprovalOutcome> outcome;
  };
  auto road = std::make_shared<Road>(app, std::move(call), std::move(item), std::move(update), cancel, std::move(done));
  road->prepared = prepare_tool_call(road->app, road->call, road->item, road->update, cancel);
  if (road->prepared.ended) {
    road->finish(std::move(*road->prepared.ended));
    return;
  }
  auto run_rest = [road] {
    if (road->outcome && *road->outcome != ApprovalOutcome::approved) {
      road->finish(denial(road->item, road->update));
      return;
    }
    road->finish(finish_tool_call(road->app, road->call, road->item, road->update, road->prepared, road->cancel));
  };
  if (!road->prepared.ask) {
    // Answered from the program's own state, or failing before any tool:
    // ended here. A tool may wait for its server: it runs where `resume`
    // sends it.
    if (road->prepared.runs_tool) {
      resume(std::move(run_rest));
    } else {
      run_rest();
    }
    return;
  }
  request_approval(road->app, *road->prepared.ai, road->prepared.clock, road->item, nullptr, std::nullopt, cancel, wait,
                   road->prepared.details,
                   [road, resume, run_rest = std::move(run_rest)](ApprovalOutcome outcome) mutable {
                     road->outcome = outcome;
                     // A refusal only tells: it ends here, behind no call
                     // that runs.
                     if (outcome != ApprovalOutcome::approved) {
                       run_rest();
                       return;
                     }
                     resume(std::move(run_rest));
                   });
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
