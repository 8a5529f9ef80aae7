#pragma once
// The command rows of the transfer jobs: dump_start, export_collection,
// restore_inspect, restore_start, import_file, preview_import_file and
// cancel_job.

#include "ipc/command_table.hpp"

namespace mg::transfer {

void register_transfer_commands(ipc::CommandTable& table);

}  // namespace mg::transfer
