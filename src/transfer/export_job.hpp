#pragma once
// The export: a collection, a find or an aggregation written as "json" (one
// array), "jsonl" (one document per line) or "csv". Documents stream from
// the cursor to the file one at a time (CSV holds up to 500 back to choose
// its header when no fields are given). Progress every 1000 documents and
// at the end.
//
// The target must be a regular file or nothing (a symbolic link is written
// through); anything else is refused before the server is asked. The file is
// written under a random temporary name beside the target and moved there
// only when complete: an existing file is never lost to a failed export, a
// stopped export leaves nothing behind, and a user's own files are never
// touched. A CSV export without `fields` names in its result the columns
// first seen after the sampled documents. A failed write (a full disk) is
// "io".
//
// Errors: "export.unknownFormat" {format}, "parse.*", "other" (collation),
// "io", "json" (a document that cannot be written as JSON), "mongo.*",
// "job.cancelled".

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "transfer/job.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

Result<ExportResult> export_body(mongo::Client& client, const ExportRequest& request, const JobContext& job);

}  // namespace mg::transfer
