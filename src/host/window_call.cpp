#include "host/window_call.hpp"

#include <utility>

#include "ipc/json_text.hpp"

namespace mg::host {

void dispatch_window_call(std::string_view text, const Bridge& bridge, std::shared_ptr<ipc::Page> page,
                          const std::string& label, ipc::Responder responder, const CancelToken& cancel) {
  auto parsed = ipc::parse_arguments_text(text, /*argument_depth=*/2);
  if (!parsed) {
    const AppError& why = parsed.error();
    std::move(responder).send(ipc::reject("the call is not JSON: " + why.detail().value_or(why.to_text())));
    return;
  }
  if (!parsed->value.is_object() || !parsed->value.contains("cmd") || !parsed->value["cmd"].is_string()) {
    std::move(responder).send(ipc::reject("a call needs {\"cmd\": <name>, \"args\": <object>}"));
    return;
  }
  mg::Json& message = parsed->value;
  ipc::Payload payload;
  if (auto it = message.find("args"); it != message.end()) payload.value = std::move(*it);
  payload.duplicate = std::move(parsed->duplicate);
  payload.too_deep = std::move(parsed->too_deep);
  bridge.call(ipc::Call{message["cmd"].get<std::string>(), std::move(payload), std::move(page), std::move(responder),
                        cancel, mg::CallerKind::window},
              Caller{true, label, label});
}

}  // namespace mg::host
