#include "app/commands.hpp"

#include "app/handlers.hpp"
#include "ipc/command_table.hpp"

namespace mg::app {

void register_app_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add({"update_check", Mode::task, {}, update_check_command});
}

}  // namespace mg::app
