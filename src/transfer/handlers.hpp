#pragma once
// The handlers of the transfer commands, one per row of
// transfer/commands.cpp, each defined in the file of its topic: dump_job.cpp,
// export_job.cpp, restore_job.cpp, import_job.cpp, and job_control.cpp for
// cancelling any job.
//
// Managed state: "state" the AppState, "keeper" the runtime's keeper of
// left work. The jobs run through the one job runner
// (state/job_runner.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "ipc/invocation.hpp"
#include "ipc/reply.hpp"
#include "state/app_state.hpp"
#include "state/job_runner.hpp"
#include "state/unfinished_writes.hpp"
#include "transfer/job.hpp"
#include "transfer/left_work_keeper.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

// Paths from the interface come from file dialogs: absolute, without NUL
// (job_control.cpp).
Status check_path(const std::string& path);

// Runs `body` as the job `job_id` through the one job runner: registered
// for cancel_job, "job-progress" through its emitter, removed however it
// ends. The job's connection counts as closed once `conn_id` no longer
// names `client` (the user disconnected it). The job writes through `files`
// (the Env's) and leaves what a cancel cannot end to `keeper` (the
// runtime's).
template <class Body>
auto run_job(ipc::Invocation& in, state::AppState& state, FileOps& files, LeftWorkKeeper& keeper,
             const std::string& job_id, const std::string& conn_id, const std::shared_ptr<mongo::Client>& client,
             Body body) {
  return state::run_job(state, in.app().events(), job_id,
                        [&](state::Job& job) {
                          JobContext context{job.token(),
                                             [&job](std::uint64_t processed, std::optional<std::uint64_t> total,
                                                    std::uint64_t failed) { job.progress(processed, total, failed); },
                                             [&state, &conn_id, &client] {
                                               auto current = state::client_by_conn_id(state, conn_id);
                                               return current && current->get() == client.get();
                                             },
                                             files,
                                             keeper,
                                             [&job](std::string_view reason, std::uint64_t processed,
                                                    std::optional<std::uint64_t> total, std::uint64_t failed) {
                                               job.waiting(reason, processed, total, failed);
                                             }};
                          return body(context);
                        })
      .result;
}

// The argument records are in records.hpp.
// dump_job.cpp
ipc::Answer<DumpResult> dump_start_command(ipc::Invocation& in, const DumpStartArgs& args);
// export_job.cpp
ipc::Answer<ExportResult> export_collection_command(ipc::Invocation& in, const ExportCollectionArgs& args);
// restore_job.cpp
ipc::Answer<std::vector<DumpFileEntry>> restore_inspect_command(ipc::Invocation& in, const RestoreInspectArgs& args);
ipc::Answer<DumpRestoreResult> restore_start_command(ipc::Invocation& in, const RestoreStartArgs& args);
// import_job.cpp
ipc::Answer<ImportResult> import_file_command(ipc::Invocation& in, const ImportFileArgs& args);
ipc::Answer<ImportPreview> preview_import_file_command(ipc::Invocation& in, const PreviewImportArgs& args);
// job_control.cpp
ipc::Answer<bool> cancel_job_command(ipc::Invocation& in, const CancelJobArgs& args);
// The batches of cancelled jobs that an earlier run's exit could not wait
// for (state/unfinished_writes.hpp), and their dismissal once read.
ipc::Answer<std::vector<state::UnfinishedWrite>> unfinished_writes_list_command(ipc::Invocation& in);
ipc::Answer<void> unfinished_writes_dismiss_command(ipc::Invocation& in);

}  // namespace mg::transfer
