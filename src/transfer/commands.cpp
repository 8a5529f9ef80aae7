/*
 * Fills the command table with one row per transfer command, tying the command's name to its
 * argument and result types, its run mode and its handler.
 */
#include "transfer/commands.hpp"

#include <vector>

#include "ipc/command_table.hpp"
#include "state/unfinished_writes.hpp"
#include "transfer/fence_waits.hpp"
#include "transfer/handlers.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

// Handlers are only passed along here, none is called. The name strings are what a command is
// registered under, so renaming a handler leaves callers untouched while changing a string does
// not.
void register_transfer_commands(ipc::CommandTable& table) {
  using ipc::command, ipc::Mode, ipc::NoArgs;
  table.add(command<DumpStartArgs, DumpResult>("dump_start", Mode::task, dump_start_command));
  table.add(command<ExportCollectionArgs, ExportResult>("export_collection", Mode::task, export_collection_command));
  table.add(
      command<RestoreInspectArgs, std::vector<DumpFileEntry>>("restore_inspect", Mode::task, restore_inspect_command));
  table.add(command<RestoreStartArgs, DumpRestoreResult>("restore_start", Mode::task, restore_start_command));
  table.add(command<ImportFileArgs, ImportResult>("import_file", Mode::task, import_file_command));
  table.add(command<PreviewImportArgs, ImportPreview>("preview_import_file", Mode::task, preview_import_file_command));
  // Whether a running job of that id was told to stop.
  table.add(ipc::quick(command<CancelJobArgs, bool>("cancel_job", Mode::task, cancel_job_command)));
  // Cancels a writer's wait for a cancelled job's last batches.
  table.add(command<FenceWaitCancelArgs, bool>("fence_wait_cancel", Mode::sync, fence_wait_cancel_command));
  // Shares its argument type with fence_wait_cancel, so a change to FenceWaitCancelArgs reaches
  // both commands.
  table.add(command<FenceWaitCancelArgs, bool>("fence_wait_go_ahead", Mode::sync, fence_wait_go_ahead_command));
  table.add(ipc::quick(command<NoArgs, std::vector<state::UnfinishedWrite>>("unfinished_writes_list", Mode::task,
                                                                            unfinished_writes_list_command)));
  // Takes no arguments and returns no value, so a caller can neither pick out a single write to
  // dismiss nor read a count from the result.
  table.add(
      ipc::quick(command<NoArgs, void>("unfinished_writes_dismiss", Mode::task, unfinished_writes_dismiss_command)));
}

}  // namespace mg::transfer
