#include "transfer/commands.hpp"

#include "state/app_state.hpp"
#include "state/job_runner.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/import_job.hpp"
#include "transfer/restore_job.hpp"

namespace mg::transfer {
namespace {

using ipc::Invocation;
using ipc::Reply;

// Paths from the interface come from file dialogs: absolute, without NUL.
Status check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos || path.empty() || path[0] != '/') {
    return fail(AppError("io").with_detail("not an absolute path"));
  }
  return {};
}

// Runs `body` as the job `job_id` through the one job runner: registered
// for cancel_job, "job-progress" through its emitter, removed however it
// ends.
template <class Body>
auto run_job(Invocation& in, state::AppState& state, const std::string& job_id, Body body) {
  return state::run_job(state, in.app().events(), job_id,
                        [&](state::Job& job) {
                          JobContext context{job.token(),
                                             [&job](std::uint64_t processed, std::optional<std::uint64_t> total,
                                                    std::uint64_t failed) { job.progress(processed, total, failed); }};
                          return body(context);
                        })
      .result;
}

Reply dump_start_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto request = ARG(in.record<DumpRequest>("request", decode_dump_request));
  TRY(check_path(request.out_dir));
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  return to_json(TRY(
      run_job(in, *state, request.job_id, [&](const JobContext& job) { return dump_body(*client, request, job); })));
}

Reply export_collection_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto request = ARG(in.record<ExportRequest>("request", decode_export_request));
  TRY(check_path(request.path));
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  return to_json(TRY(
      run_job(in, *state, request.job_id, [&](const JobContext& job) { return export_body(*client, request, job); })));
}

Reply restore_inspect_command(Invocation& in) {
  auto path = ARG(in.text("path"));
  TRY(check_path(path));
  return to_json(TRY(scan_dump_dir(path)));
}

Reply restore_start_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto request = ARG(in.record<RestoreRequest>("request", decode_restore_request));
  for (const auto& item : request.items) {
    if (item.entry.file) TRY(check_path(*item.entry.file));
    if (item.entry.metadata_file) TRY(check_path(*item.entry.metadata_file));
  }
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  return to_json(TRY(
      run_job(in, *state, request.job_id, [&](const JobContext& job) { return restore_body(*client, request, job); })));
}

Reply import_file_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto request = ARG(in.record<ImportRequest>("request", decode_import_request));
  TRY(check_path(request.path));
  auto client = TRY(state::client_by_conn_id(*state, request.conn_id));
  return to_json(TRY(
      run_job(in, *state, request.job_id, [&](const JobContext& job) { return import_body(*client, request, job); })));
}

Reply preview_import_file_command(Invocation& in) {
  auto path = ARG(in.text("path"));
  auto options = ARG(in.record<ReadOptions>("options", decode_read_options));
  auto limit = ARG(in.optional_u64("limit"));
  TRY(check_path(path));
  return to_json(TRY(preview_import(path, options, limit.value_or(20))));
}

Reply cancel_job_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto job_id = ARG(in.text("jobId"));
  return state::cancel_job(*state, job_id);
}

}  // namespace

void register_transfer_commands(ipc::CommandTable& table) {
  table.add({"dump_start", ipc::Mode::task, {"request"}, dump_start_command});
  table.add({"export_collection", ipc::Mode::task, {"request"}, export_collection_command});
  table.add({"restore_inspect", ipc::Mode::task, {"path"}, restore_inspect_command});
  table.add({"restore_start", ipc::Mode::task, {"request"}, restore_start_command});
  table.add({"import_file", ipc::Mode::task, {"request"}, import_file_command});
  table.add({"preview_import_file", ipc::Mode::task, {"path", "options", "limit"}, preview_import_file_command});
  table.add({"cancel_job", ipc::Mode::task, {"jobId"}, cancel_job_command});
}

}  // namespace mg::transfer
