#include "terminal/commands.hpp"

#include <optional>
#include <string>

#include "ipc/command_table.hpp"
#include "terminal/discovery.hpp"
#include "terminal/handlers.hpp"

namespace mg::terminal {

void register_terminal_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode;
  // The new session's id; its output and its end arrive on onEvent.
  table.add(command<ShellOpenArgs, std::string>("shell_open", Mode::task, shell_open_command));
  table.add(command<ShellWriteArgs, void>("shell_write", Mode::sync, shell_write_command));
  table.add(command<ShellResizeArgs, void>("shell_resize", Mode::sync, shell_resize_command));
  table.add(command<ShellCloseArgs, void>("shell_close", Mode::sync, shell_close_command));
  // The mongosh found, or null.
  table.add(
      command<ShellFindArgs, std::optional<MongoshPath>>("shell_find_mongosh", Mode::task, shell_find_mongosh_command));
  table.add(
      command<ShellDownloadArgs, MongoshPath>("shell_download_mongosh", Mode::task, shell_download_mongosh_command));
}

}  // namespace mg::terminal
