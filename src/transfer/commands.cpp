#include "transfer/commands.hpp"

#include "ipc/command_table.hpp"
#include "transfer/handlers.hpp"

namespace mg::transfer {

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
