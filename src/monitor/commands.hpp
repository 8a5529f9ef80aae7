#pragma once
// The monitoring commands' rows in the command table.

#include "ipc/command_table.hpp"

namespace mg::monitor {

void register_monitor_commands(ipc::CommandTable& table);

}  // namespace mg::monitor
