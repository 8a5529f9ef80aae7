#pragma once
// ApprovalCall: what the user is asked to approve before a tool call runs,
// as the approval card shows it (the chat's approval message and the
// agents' approval event carry it). Its member tables live in
// tool_call_payloads.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ipc/reply_spec.hpp"

namespace mg::ai {

// One row of a call's arguments as the user reads it; `count` when a list is
// shown by its first entries.
struct ApprovalArgument {
  std::string name;
  std::string value;
  std::optional<std::size_t> count;
};
// {"name", "value", "count" (left out when none)}.
const ipc::ReplySpec<ApprovalArgument>& reply_spec(std::type_identity<ApprovalArgument>);
ApprovalArgument json_sample(std::type_identity<ApprovalArgument>);

// What the user approves: the tool, where it runs and its arguments.
struct ApprovalCall {
  struct Connection {
    std::string id;
    std::string name;
    std::string host;
  };
  std::string tool;
  // None when no open connection is chosen.
  std::optional<Connection> connection;
  // The connection is the one the user looks at.
  bool on_screen = false;
  std::optional<std::string> database;
  std::optional<std::string> collection;
  // The catalogue's rows (ToolCatalogue::call_details).
  std::vector<ApprovalArgument> arguments;
};
// {"tool", "connection": {"id", "name", "host"} or null, "onScreen",
// "database", "collection" (null when none), "arguments"}.
const ipc::ReplySpec<ApprovalCall::Connection>& reply_spec(std::type_identity<ApprovalCall::Connection>);
ApprovalCall::Connection json_sample(std::type_identity<ApprovalCall::Connection>);
const ipc::ReplySpec<ApprovalCall>& reply_spec(std::type_identity<ApprovalCall>);
ApprovalCall json_sample(std::type_identity<ApprovalCall>);
using ipc::replies::to_json;

}  // namespace mg::ai
