#pragma once
// Every command of the program, gathered in one place.

#include "app/app_context.hpp"
#include "ipc/command_table.hpp"

namespace mg::app {

// Adds every subsystem's commands and the platform commands to `table`.
void register_all_commands(ipc::CommandTable& table, const AppContext& context);

}  // namespace mg::app
