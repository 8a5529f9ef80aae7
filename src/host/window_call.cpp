/*
 * Turns the text of a page's call into an ipc::Call and passes it to the bridge, answering
 * malformed text itself. Both entry points share make_window_call; they differ in the thread that
 * parses and in how the bridge is asked to run the call. The spawning one peeks at the command
 * name first, because the dispatcher needs it before the text has been parsed.
 */
#include "host/window_call.hpp"

#include <algorithm>
#include <utility>

#include "ipc/json_text.hpp"

namespace mg::host {
namespace {

enum class Run { dispatch, here };

void make_window_call(std::string_view text, const Bridge& bridge, std::shared_ptr<ipc::Page> page,
                      const std::string& label, ipc::Responder responder, const CancelToken& cancel, Run run) {
  auto parsed = ipc::parse_arguments_text(text, /*argument_depth=*/2);
  if (!parsed) {
    const AppError& why = parsed.error();
    std::move(responder).send(ipc::reject("the call is not JSON: " + why.detail().value_or(why.to_text())));
    return;
  }
  // The order matters: the value must be an object before "cmd" is looked up, and must hold "cmd"
  // before its type is tested.
  if (!parsed->value.is_object() || !parsed->value.contains("cmd") || !parsed->value["cmd"].is_string()) {
    std::move(responder).send(ipc::reject("a call needs {\"cmd\": <name>, \"args\": <object>}"));
    return;
  }
  mg::Json& message = parsed->value;
  ipc::Payload payload;
  // Missing "args" is no error here; the payload's value then stays as constructed. Moving "args"
  // out leaves "cmd" intact for the call below.
  if (auto it = message.find("args"); it != message.end()) payload.value = std::move(*it);
  payload.duplicate = std::move(parsed->duplicate);
  payload.too_deep = std::move(parsed->too_deep);
  ipc::Call call{message["cmd"].get<std::string>(),
                 std::move(payload),
                 std::move(page),
                 std::move(responder),
                 cancel,
                 mg::CallerKind::window};
  // Work started by spawn_window_call is already on a thread taken for this call, so it runs there
  // instead of being dispatched again.
  if (run == Run::here) {
    bridge.call_here(std::move(call), Caller{true, label, label});
  } else {
    bridge.call(std::move(call), Caller{true, label, label});
  }
}

}  // namespace

void dispatch_window_call(std::string_view text, const Bridge& bridge, std::shared_ptr<ipc::Page> page,
                          const std::string& label, ipc::Responder responder, const CancelToken& cancel) {
  make_window_call(text, bridge, std::move(page), label, std::move(responder), cancel, Run::dispatch);
}

void spawn_window_call(std::string text, const std::shared_ptr<const Bridge>& bridge, std::shared_ptr<ipc::Page> page,
                       std::string label, ipc::Responder responder, const CancelToken& cancel) {
  // Name and size are taken before the text moves into the task; the name is copied because
  // called_command returns a view into that text.
  const std::string command(called_command(text));
  const std::size_t bytes = text.size();
  // Shared only to be answered here when the share refuses the work.
  auto held = std::make_shared<ipc::Responder>(std::move(responder));
  const ipc::Dispatcher& dispatcher = bridge->dispatcher();
  Status taken = dispatcher.spawn_call(
      command, bytes, mg::CallerKind::window,
      [text = std::move(text), bridge, page = std::move(page), label = std::move(label), held, cancel]() mutable {
        make_window_call(text, *bridge, std::move(page), label, std::move(*held), cancel, Run::here);
      },
      cancel);
  // A responder already spent has given the call its one reply, so the refusal is sent only if it
  // is unspent.
  if (!taken && !held->spent()) std::move(*held).send(std::unexpected(ipc::Rejection(std::move(taken).error())));
}

std::string_view called_command(std::string_view text) {
  constexpr std::string_view kStart = "{\"cmd\":\"";
  if (!text.starts_with(kStart)) return {};
  std::string_view rest = text.substr(kStart.size());
  // Command names hold no quote and no escape; anything else is read whole.
  auto end = std::find_if(rest.begin(), rest.end(), [](char c) { return c == '"' || c == '\\'; });
  // No closing quote, a backslash first, or a name over 128 characters gives an empty result.
  // {"cmd":"list","args":{}} gives "list".
  if (end == rest.end() || *end != '"' || end - rest.begin() > 128) return {};
  return rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
}

}  // namespace mg::host
