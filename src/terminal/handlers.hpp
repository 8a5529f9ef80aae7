#pragma once
// The handlers of the shell commands, one per row of terminal/commands.cpp,
// each defined in the file of its topic: shell_state.cpp (opening, feeding,
// resizing and closing sessions), discovery.cpp (finding mongosh) and
// download.cpp (the download job).
//
// Managed states: "state" the AppState, "shells" the ShellState.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "core/error.hpp"
#include "ipc/channel.hpp"
#include "ipc/invocation.hpp"
#include "ipc/record.hpp"
#include "ipc/reply.hpp"
#include "terminal/discovery.hpp"
#include "terminal/shell_channel.hpp"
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

// The argument records, their specs defined in shell_state.cpp.

// {connId, db, cols, rows, onEvent}: shell_open.
struct ShellOpenArgs {
  std::string conn_id;
  std::optional<std::string> db;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::optional<ShellChannel> on_event;
};
// {id, data}: shell_write.
struct ShellWriteArgs {
  std::string id;
  std::string data;
};
// {id, cols, rows}: shell_resize.
struct ShellResizeArgs {
  std::string id;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};
// {id}: shell_close.
struct ShellCloseArgs {
  std::string id;
};
// {customPath}: shell_find_mongosh.
struct ShellFindArgs {
  std::optional<std::string> custom_path;
};
// {jobId}: shell_download_mongosh.
struct ShellDownloadArgs {
  std::string job_id;
};
const ipc::record::RecordSpec<ShellOpenArgs>& record_spec(std::type_identity<ShellOpenArgs>);
const ipc::record::RecordSpec<ShellWriteArgs>& record_spec(std::type_identity<ShellWriteArgs>);
const ipc::record::RecordSpec<ShellResizeArgs>& record_spec(std::type_identity<ShellResizeArgs>);
const ipc::record::RecordSpec<ShellCloseArgs>& record_spec(std::type_identity<ShellCloseArgs>);
const ipc::record::RecordSpec<ShellFindArgs>& record_spec(std::type_identity<ShellFindArgs>);
const ipc::record::RecordSpec<ShellDownloadArgs>& record_spec(std::type_identity<ShellDownloadArgs>);

// shell_state.cpp
ipc::Answer<std::string> shell_open_command(ipc::Invocation& in, ShellOpenArgs args);
ipc::Answer<void> shell_write_command(ipc::Invocation& in, ShellWriteArgs args);
ipc::Answer<void> shell_resize_command(ipc::Invocation& in, const ShellResizeArgs& args);
ipc::Answer<void> shell_close_command(ipc::Invocation& in, const ShellCloseArgs& args);
// discovery.cpp
ipc::Answer<std::optional<MongoshPath>> shell_find_mongosh_command(ipc::Invocation& in, const ShellFindArgs& args);
// download.cpp
ipc::Answer<MongoshPath> shell_download_mongosh_command(ipc::Invocation& in, const ShellDownloadArgs& args);

}  // namespace mg::terminal
