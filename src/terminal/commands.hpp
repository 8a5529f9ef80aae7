#pragma once
// The commands of the integrated shell.

#include "ipc/command_table.hpp"

namespace mg::terminal {

// shell_open, shell_write, shell_resize, shell_close, shell_find_mongosh,
// shell_download_mongosh.
void register_terminal_commands(ipc::CommandTable& table);

}  // namespace mg::terminal
