#pragma once
// The handlers of the shell commands, one per row of terminal/commands.cpp,
// each defined in the file of its topic: shell_state.cpp (opening, feeding,
// resizing and closing sessions), discovery.cpp (finding mongosh) and
// download.cpp (the download job).
//
// Managed states: "state" the AppState, "shells" the ShellState.

#include <filesystem>

#include "core/error.hpp"
#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"
#include "terminal/shell_state.hpp"

namespace mg::terminal {

// The application-data folder, which the setup hook gives the shell state.
inline Result<std::filesystem::path> data_dir_of(const ipc::Invocation& in) {
  auto shells = in.app().state<ShellState>();
  if (!shells || shells->data_dir().empty()) {
    return fail(other_error("the application-data folder is not available"));
  }
  return shells->data_dir();
}

// shell_state.cpp
ipc::Reply shell_open_command(ipc::Invocation& in);
ipc::Reply shell_write_command(ipc::Invocation& in);
ipc::Reply shell_resize_command(ipc::Invocation& in);
ipc::Reply shell_close_command(ipc::Invocation& in);
// discovery.cpp
ipc::Reply shell_find_mongosh_command(ipc::Invocation& in);
// download.cpp
ipc::Reply shell_download_mongosh_command(ipc::Invocation& in);

}  // namespace mg::terminal
