#include "ai/tool_calls.hpp"

#include <thread>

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

void to_json(Json& out, const ApprovalCall& call) {
  out = Json::object();
  out["tool"] = call.tool;
  Json connection = nullptr;
  if (call.connection) {
    connection = Json::object();
    connection["id"] = call.connection->id;
    connection["name"] = call.connection->name;
    connection["host"] = call.connection->host;
  }
  out["connection"] = std::move(connection);
  out["onScreen"] = call.on_screen;
  out["database"] = call.database ? Json(*call.database) : Json(nullptr);
  out["collection"] = call.collection ? Json(*call.collection) : Json(nullptr);
  out["arguments"] = call.arguments;
}

Json approval_details(const state::AppState* state, const ToolCatalogue& catalogue, const ToolCall& call,
                      const std::expected<ToolTarget, std::string>& target, const Json& view) {
  ApprovalCall details;
  details.tool = call.name;
  if (target && state != nullptr) {
    auto connections = state->connections.read();
    if (auto it = connections->find(target->connection_id); it != connections->end()) {
      details.connection =
          ApprovalCall::Connection{it->first, it->second.name, connection_hosts(it->second.uri.view())};
    }
  }
  auto on_screen = view_text(view, "connId");
  details.on_screen = target && on_screen && *on_screen == target->connection_id;
  if (target) {
    details.database = target->database;
    details.collection = target->collection;
  }
  details.arguments = catalogue.call_details(call.name, call.arguments);
  return details;
}

bool await_approval(const ipc::AppHandle& app, AiState& ai, const Clock& clock, const ToolItem& item,
                    const ipc::Channel* channel, const std::optional<std::string>& chat, const CancelToken& cancel,
                    std::chrono::milliseconds wait, const Json& details) {
  // Named members rather than a structured binding: the lambda below captures
  // the sender, which clang 14 (the fuzz build's compiler) refuses for bindings.
  // A call cancelled already (its client went away) asks nobody.
  if (cancel.is_cancelled()) return false;
  auto pair = OneShot<bool>::create();
  auto sender = std::move(pair.first);
  auto receiver = std::move(pair.second);
  std::string request_id = uuid_v4();
  ai.approvals.with([&](auto& map) {
    map.insert_or_assign(request_id, PendingApproval{channel != nullptr ? chat : std::nullopt, std::move(sender)});
  });
  // The entry exists before the announcement, so an answer that comes at
  // once is not lost.
  if (channel != nullptr) {
    channel->send(chat_event::approval(request_id, item.id, details));
  } else {
    ipc::emit(app, ipc::ApprovalRequest{request_id, to_json(item), details});
  }
  // The answer is awaited until the cancel or the end of the wait on the
  // clock, whichever comes first; a timer on the clock ends the wait.
  CancelToken wait_over;
  CancelToken timer_done;
  CancelCallback on_cancel(cancel, [wait_over] { wait_over.cancel(); });
  std::thread timer([&clock, until = clock.now() + wait, wait_over, timer_done] {
    if (clock.sleep_until(until, timer_done)) wait_over.cancel();
  });
  auto answer = receiver.wait(wait_over);
  timer_done.cancel();
  timer.join();
  // A removed entry's sender is dropped outside the map's lock.
  std::optional<PendingApproval> removed;
  ai.approvals.with([&](auto& map) {
    if (auto it = map.find(request_id); it != map.end()) {
      removed.emplace(std::move(it->second));
      map.erase(it);
    }
  });
  // A yes that crossed the cancellation runs nothing: the request was being
  // withdrawn.
  return answer.has_value() && *answer && !cancel.is_cancelled();
}

ToolCallResult run_tool_call(const ipc::AppHandle& app, const ToolCall& call, ToolItem item, const ToolUpdate& update,
                             const ipc::Channel* channel, const std::optional<std::string>& chat,
                             const CancelToken& cancel, std::chrono::milliseconds wait) {
  auto ai = app.state<AiState>();
  auto catalogue = tool_catalogue(app);
  auto error_ending = [&](std::string message) {
    item.status = ToolStatus::error;
    item.output = message;
    update(item);
    return ToolCallResult{std::move(message), true};
  };
  // The view the call is judged by: the turn's, or the one the user saw when
  // the call was shown. A tab switched later must not redirect it.
  const Json view = call.view ? *call.view : user_view_snapshot(*ai);
  update(item);
  if (json_depth(call.arguments) > kMaxArgumentDepth) {
    return error_ending("The arguments of this call are nested more than " + std::to_string(kMaxArgumentDepth) +
                        " levels deep; it did not run.");
  }
  if (auto valid = catalogue->validate(call.name, call.arguments); !valid) return error_ending(valid.error().to_text());

  // The target is chosen once, before any approval: the card names it and
  // the call runs on it, whatever the user looks at when approving.
  auto state = app.state<state::AppState>();
  const bool own_answer = call.name == "get_user_view" || call.name == "list_connections";
  std::expected<ToolTarget, std::string> target =
      std::unexpected("No connection in focus; call list_connections and pass connection_id.");
  if (!own_answer && state) target = resolve_tool_target(*state, call.arguments, view);

  const bool ask = asks_approval(call.name, settings_snapshot(*ai).approval);
  // A call with no connection to run on fails now: approving it could only
  // lead to the same failure.
  if (ask && !target) return error_ending(target.error());
  // So does one that lacks what it needs and can be known now: the card
  // would name a target or arguments it cannot run with.
  if (ask) {
    if (auto ready = catalogue->check_before_run(call.name, call.arguments, *target); !ready) {
      return error_ending(ready.error().to_text());
    }
  }
  const auto env = app.state<platform::Env>();
  if (ask && !env) return error_ending("The application's environment is missing; the call did not run.");
  if (ask && !await_approval(app, *ai, *env->clock, item, channel, chat, cancel, wait,
                             approval_details(state.get(), *catalogue, call, target, view))) {
    item.status = ToolStatus::denied;
    update(item);
    return {std::string(kDenialText), true};
  }
  // Cancelled meanwhile (a call that asks nobody, stopped before it ran):
  // refused like a call stopped while it waited.
  if (cancel.is_cancelled()) {
    item.status = ToolStatus::denied;
    update(item);
    return {std::string(kDenialText), true};
  }
  item.status = ToolStatus::running;
  update(item);
  if (auto valid = catalogue->validate(call.name, call.arguments); !valid) return error_ending(valid.error().to_text());

  std::string text;
  if (call.name == "get_user_view") {
    text = view.is_null() ? "The user has not opened any screen yet." : to_pretty_json(view);
  } else if (call.name == "list_connections") {
    text = state ? to_pretty_json(list_connections_rows(*state, view_text(view, "connId"))) : "[]";
  } else {
    if (!target) return error_ending(target.error());
    auto client = state::client_by_conn_id(*state, target->connection_id);
    if (!client) return error_ending(client.error().to_text());
    auto output = catalogue->execute(call.name, call.arguments, *client, *target, app, cancel);
    if (!output && cancel.is_cancelled()) {
      // Stopped while it ran: refused like a call stopped while it waited.
      item.status = ToolStatus::denied;
      item.output.reset();
      update(item);
      return {output.error().to_text(), true};
    }
    if (!output) return error_ending(output.error().to_text());
    text = std::move(*output);
  }
  std::string for_model = truncate_tool_output(text);
  item.status = ToolStatus::done;
  item.output = truncate_item_output(for_model);
  update(item);
  return {std::move(for_model), false};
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

ipc::Reply approve_command(ipc::Invocation& in, const ApproveArgs& args) {
  auto ai = ARG(in.state<AiState>("ai"));
  ai_approve(*ai, args.request_id, args.approved);
  return nullptr;
}

ipc::Reply stop_command(ipc::Invocation& in, const StopArgs& args) {
  auto ai = ARG(in.state<AiState>("ai"));
  ai_stop(*ai, args.chat_id);
  return nullptr;
}

}  // namespace mg::ai
