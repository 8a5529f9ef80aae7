#pragma once
// The application core's own commands (update_check).

#include "ipc/command_table.hpp"

namespace mg::app {

void register_app_commands(ipc::CommandTable& table);

}  // namespace mg::app
