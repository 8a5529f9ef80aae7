#pragma once
// The monitoring commands' rows in the command table, and its events.

#include "ipc/command_table.hpp"
#include "ipc/events.hpp"

namespace mg::monitor {

void register_monitor_commands(ipc::CommandTable& table);
void register_monitor_events(ipc::EventTable& table);

}  // namespace mg::monitor
