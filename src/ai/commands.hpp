#pragma once
// The copilot's commands: settings, keys, chats, turns, approvals, the
// user's view and the connectivity test; and the events of its tool road.

#include "ipc/command_table.hpp"
#include "ipc/events.hpp"

namespace mg::ai {

void register_ai_commands(ipc::CommandTable& table);
void register_ai_events(ipc::EventTable& table);

}  // namespace mg::ai
