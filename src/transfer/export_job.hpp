#pragma once
// The export: a collection, a find or an aggregation written as "json" (one
// array), "jsonl" (one document per line) or "csv". Documents stream from
// the cursor to the file one at a time (CSV holds up to 500 back to choose
// its header when no fields are given). Progress every 1000 documents and
// at the end.
//
// The file is written under "<path>.partial" and moved to `path` only when
// complete: an existing file at `path` is never lost to a failed export, and
// a stopped export never leaves a file there that looks complete. What a
// failed or cancelled export had written stays in "<path>.partial". An
// unknown format is refused before any file is touched.
//
// Errors: "export.unknownFormat" {format}, "parse.*", "other" (collation),
// "io", "json", "csv", "mongo.*", "job.cancelled".

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "transfer/job.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

Result<ExportResult> export_body(mongo::Client& client, const ExportRequest& request, const JobContext& job);

}  // namespace mg::transfer
