#pragma once
// The messages of a terminal session's "onEvent" channel: the session's
// output as it comes, then one "closed" with mongosh's exit code, told apart
// by "kind" (written first). Each record's member table gives its JSON form
// and its shape; the surface names the union "ShellEvent" after the
// session's event, from which the interface's type is generated.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/json.hpp"

#include "ipc/channel.hpp"
#include "ipc/reply_spec.hpp"
#include "ipc/shape.hpp"
#include "terminal/session.hpp"

namespace mg::terminal {

struct ShellOutput {
  std::string data;
};
struct ShellClosed {
  // The exit code, if known.
  std::optional<std::uint32_t> code;
};
const ipc::ReplySpec<ShellOutput>& reply_spec(std::type_identity<ShellOutput>);
const ipc::ReplySpec<ShellClosed>& reply_spec(std::type_identity<ShellClosed>);
ShellOutput json_sample(std::type_identity<ShellOutput>);
ShellClosed json_sample(std::type_identity<ShellClosed>);
using ipc::replies::to_json;

// "ShellEvent": a ShellOutput or a ShellClosed.
ipc::shape::Type json_type(std::type_identity<ShellEvent>);
// As ShellOutput or ShellClosed write it. Output, the bulk of a session,
// goes as JSON text written once here (a writer kept for speed, held to
// ShellOutput's by a test), which the doors copy as it is, rather than as a
// tree that every hop copies and the door escapes again.
void to_json(mg::Json& out, const ShellEvent& event);

// The channel of a session.
using ShellChannel = ipc::ChannelOf<ShellEvent>;

}  // namespace mg::terminal
