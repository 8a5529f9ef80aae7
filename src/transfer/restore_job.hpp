#pragma once
// The restore: the chosen items of a dump written into a server, views
// after collections. Per item: optional drop, the create command from the
// metadata (always, so that an empty collection comes back), the documents
// read by a reader thread (at most 8 MiB read ahead) and inserted in
// batches of at most 1000 documents or 16 MiB with ordered false, one
// batch at a time on a connection of its own while the next is read, then
// the indexes. Before an item touches its target, the batches a cancelled
// job left on their way into it are waited for (left_work_keeper.hpp).
// Failures of single documents, files, a bad metadata file (that item is
// skipped) and write concerns are counted and listed (at most 50 kept). An
// item without its documents file ("tools.incompleteEntry") never drops its
// target; a skipped file ("tools.badName", "tools.outsideFolder") is
// refused. A blank target, a failed drop or a failed insert that is not
// about single documents end the job with an error. Cancellation ends it
// with its result, `cancelled` true, and in `unknown` the documents sent
// whole whose answer the cancel did not wait for.

#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mongo/client.hpp"
#include "transfer/byte_queue.hpp"
#include "transfer/job.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

// One message from the reader of a documents file.
using DumpMessage = Result<std::vector<std::uint8_t>>;

// Reads the documents file at `path` into `queue` until its end, the first
// bad document (sent as an error), cancellation, or a closed channel.
// Returns "io" when the file does not open.
Status read_dump_file_blocking(const std::string& path, const CancelToken& token, ByteQueue<DumpMessage>& queue);

Result<DumpRestoreResult> restore_body(mongo::Client& client, const RestoreRequest& request, const JobContext& job);

}  // namespace mg::transfer
