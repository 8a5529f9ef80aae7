#pragma once
// The copilot's commands: settings, keys, chats, turns, approvals, the
// user's view and the connectivity test.

#include "ipc/command_table.hpp"

namespace mg::ai {

void register_ai_commands(ipc::CommandTable& table);

}  // namespace mg::ai
