#include "terminal/commands.hpp"

#include "ipc/command_table.hpp"
#include "terminal/handlers.hpp"

namespace mg::terminal {

void register_terminal_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add({"shell_open", Mode::task, {"connId", "db", "cols", "rows", "onEvent"}, shell_open_command});
  table.add({"shell_write", Mode::sync, {"id", "data"}, shell_write_command});
  table.add({"shell_resize", Mode::sync, {"id", "cols", "rows"}, shell_resize_command});
  table.add({"shell_close", Mode::sync, {"id"}, shell_close_command});
  table.add({"shell_find_mongosh", Mode::task, {"customPath"}, shell_find_mongosh_command});
  table.add({"shell_download_mongosh", Mode::task, {"jobId"}, shell_download_mongosh_command});
}

}  // namespace mg::terminal
