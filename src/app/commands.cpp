/*
 * Binds the update check's name to its handler, which takes no arguments and answers with an
 * UpdateStatus.
 */
#include "app/commands.hpp"

#include "app/handlers.hpp"
#include "app/update_check.hpp"
#include "ipc/command_table.hpp"

namespace mg::app {

void register_app_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode, ipc::NoArgs;
  table.add(command<NoArgs, UpdateStatus>("update_check", Mode::task, update_check_command));
}

}  // namespace mg::app
