#pragma once
// The import of one JSON or CSV file into a collection, and its preview.
//
// A parser thread reads the file (import_parser.hpp) and hands items through
// a channel bounded by bytes; the job inserts documents in batches of at most
// 1000 or 16 MiB, one batch at a time (ordered only with stopOnError), and
// reports progress after each; a refused document's index is its place in
// its batch. It counts every failed record, keeping the first 50 errors.
// A failure that ends the file (it cannot be opened, an array that does not
// parse, a bad CSV header) is counted as one failure in the result. The
// job's error is kept for a failed drop and server failures that are not
// about single documents; a cancelled import returns its result with
// `cancelled` true and, in `unknown`, the documents sent whole whose answer
// the cancel did not wait for. The batches a cancelled job left on
// their way into the collection are waited for before it is dropped or
// written (left_work_keeper.hpp).

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "transfer/job.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

Result<ImportResult> import_body(mongo::Client& client, const ImportRequest& request, const JobContext& job);

// The first items of a file, as an import would read them; `limit` items at
// most (one at least). Errors: those that end the whole file.
Result<ImportPreview> preview_import(const std::string& path, const ReadOptions& options, std::uint64_t limit);

}  // namespace mg::transfer
