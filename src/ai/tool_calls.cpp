#include "ai/tool_calls.hpp"

#include <memory>
#include <utility>

#include "ai/ai_state.hpp"
#include "ai/text.hpp"
#include "ai/user_view.hpp"
#include "mongo/connection_string.hpp"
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
  std::string out;
  for (const auto& host : mongo::ConnectionString(uri).hosts()) {
    if (!out.empty()) out += ',';
    out += host;
  }
  return out;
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
  std::optional<ApprovalCall> details;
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
  out.details = approval_call(out.state.get(), *out.catalogue, call, out.target, out.view);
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

}  // namespace mg::ai
