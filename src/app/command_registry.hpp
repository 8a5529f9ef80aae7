#pragma once
// Every command and every event of the program, gathered in one place.

#include "app/app_context.hpp"
#include "ipc/command_table.hpp"
#include "ipc/events.hpp"

namespace mg::app {

// Adds every subsystem's commands and the platform commands to `table`.
void register_all_commands(ipc::CommandTable& table, const AppContext& context);

// Adds every subsystem's events to `table`.
void register_all_events(ipc::EventTable& table);
// The program's events, gathered once.
const ipc::EventTable& declared_events();

}  // namespace mg::app
