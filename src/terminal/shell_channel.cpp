/*
 * Turns a session's events into the JSON the interface receives: "closed" goes through its
 * record's member table, while output is written straight to text, so a change to the output
 * record's table must be repeated in that writer.
 */
#include "terminal/shell_channel.hpp"

#include <string>

#include "bson/scalar_text.hpp"
#include "ipc/json_text.hpp"

namespace mg::terminal {

const ipc::ReplySpec<ShellOutput>& reply_spec(std::type_identity<ShellOutput>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<ShellOutput> spec{
      "ShellOutput", {tag<ShellOutput>("kind", "output"), field("data", &ShellOutput::data)}};
  return spec;
}
const ipc::ReplySpec<ShellClosed>& reply_spec(std::type_identity<ShellClosed>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<ShellClosed> spec{
      "ShellClosed", {tag<ShellClosed>("kind", "closed"), field("code", &ShellClosed::code)}};
  return spec;
}
ShellOutput json_sample(std::type_identity<ShellOutput>) { return {"test> "}; }
ShellClosed json_sample(std::type_identity<ShellClosed>) { return {0}; }

ipc::shape::Type json_type(std::type_identity<ShellEvent>) {
  return ipc::shape::named_union("ShellEvent", {ipc::shape::of<ShellOutput>(), ipc::shape::of<ShellClosed>()});
}

void to_json(mg::Json& out, const ShellEvent& event) {
  if (event.kind != ShellEvent::Kind::output) {
    out = mg::Json(ShellClosed{event.code});
    return;
  }
  std::string text;
  // The fixed parts take 27 characters: 24 for the opening, two quotes and the closing brace. Text
  // with nothing to escape therefore fits without growing.
  text.reserve(event.data.size() + 32);
  text.append(R"({"kind":"output","data":)");
  bson::detail::append_json_string(text, event.data);
  text.push_back('}');
  out = ipc::raw_json(std::move(text));
}

}  // namespace mg::terminal
