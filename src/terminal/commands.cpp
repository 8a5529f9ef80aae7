#include "terminal/commands.hpp"

#include <nlohmann/json.hpp>

#include "app/data_dir.hpp"
#include "ipc/invocation.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "state/app_state.hpp"
#include "terminal/discovery.hpp"
#include "terminal/download.hpp"
#include "terminal/shell_state.hpp"

namespace mg::terminal {
namespace {

using ipc::Invocation;
using ipc::Reply;

// The application-data folder, registered by the setup hook.
Result<std::filesystem::path> data_dir_of(const Invocation& in) {
  auto paths = in.app().state<app::AppPaths>();
  if (!paths) return fail(other_error("the application-data folder is not available"));
  return paths->data_dir;
}

Reply shell_open(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto shells = ARG(in.state<ShellState>("shells"));
  auto conn_id = ARG(in.text("connId"));
  auto db = ARG(in.optional_text("db"));
  auto cols = ARG(in.u32("cols"));
  auto rows = ARG(in.u32("rows"));
  auto channel = ARG(in.channel("onEvent"));

  ShellOpenRequest request;
  bool found = state->connections.with_read([&](const auto& map) {
    auto it = map.find(conn_id);
    if (it == map.end()) return false;
    request.uri = it->second.uri;
    return true;
  });
  if (!found) return std::unexpected<ipc::Rejection>(AppError("conn.notConnected"));
  request.data_dir = TRY(data_dir_of(in));
  request.db = std::move(db);
  request.cols = cols;
  request.rows = rows;
  request.search = process_search_environment();
  request.spawn.cwd = home_folder();
  static const auto spawner = platform::make_pty_spawner();
  std::string id = TRY(open_shell_session(shells, *spawner, request, [&](const std::string& session_id) {
    return channel_event_callback(shells, session_id, channel);
  }));
  return id;
}

Reply shell_write(Invocation& in) {
  auto shells = ARG(in.state<ShellState>("shells"));
  auto id = ARG(in.text("id"));
  auto data = ARG(in.text("data"));
  write_shell_session(*shells, id, data);
  secure_zero(data.data(), data.capacity());
  return nullptr;
}

Reply shell_resize(Invocation& in) {
  auto shells = ARG(in.state<ShellState>("shells"));
  auto id = ARG(in.text("id"));
  auto cols = ARG(in.u32("cols"));
  auto rows = ARG(in.u32("rows"));
  resize_shell_session(*shells, id, cols, rows);
  return nullptr;
}

Reply shell_close(Invocation& in) {
  auto shells = ARG(in.state<ShellState>("shells"));
  auto id = ARG(in.text("id"));
  close_shell_session(*shells, id);
  return nullptr;
}

Reply shell_find_mongosh(Invocation& in) {
  auto custom_path = ARG(in.optional_text("customPath"));
  auto data_dir = TRY(data_dir_of(in));
  auto runner = platform::make_process_runner();
  auto found = TRY(find_mongosh(*runner, data_dir, process_search_environment(), custom_path));
  if (!found) return nullptr;
  return nlohmann::ordered_json(*found);
}

Reply shell_download_mongosh(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto job_id = ARG(in.text("jobId"));
  auto data_dir = TRY(data_dir_of(in));
  auto http = platform::make_http_client();
  auto runner = platform::make_process_runner();
  DownloadConfig config;
  config.arch = machine_arch();
  auto found = TRY(download_mongosh_job(*state, in.app().events(), job_id, data_dir, *http, *runner, config));
  return nlohmann::ordered_json(found);
}

}  // namespace

void register_terminal_commands(ipc::CommandTable& table) {
  using ipc::Mode;
  table.add({"shell_open", Mode::task, {"connId", "db", "cols", "rows", "onEvent"}, shell_open});
  table.add({"shell_write", Mode::sync, {"id", "data"}, shell_write});
  table.add({"shell_resize", Mode::sync, {"id", "cols", "rows"}, shell_resize});
  table.add({"shell_close", Mode::sync, {"id"}, shell_close});
  table.add({"shell_find_mongosh", Mode::task, {"customPath"}, shell_find_mongosh});
  table.add({"shell_download_mongosh", Mode::task, {"jobId"}, shell_download_mongosh});
}

}  // namespace mg::terminal
