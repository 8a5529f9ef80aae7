#pragma once
// The dump: one database, or one collection of it, written as a dump folder
// (dump_format.hpp) inside the request's output folder. Collections are
// counted first (for the progress total), then written in dump order, the
// metadata file before the documents file; documents are copied as raw
// BSON. Progress: 0, every multiple of 1000 documents, and the final count.
//
// Every file is written under a temporary name and moved into place when
// complete; a collection's metadata file replaces an older one only with its
// documents file. A failure or a cancellation removes the files being
// written, so the folder holds complete pairs only, and a mark file
// (kUnfinishedDumpMark) that only a finished dump removes. The output folder
// and the database folder must be folders or nothing; a file target must be
// a regular file or nothing. A connection the user disconnects ends the dump
// with "conn.notConnected".
//
// Errors: the filter's "parse." errors, "tools.collNotFound" {ns},
// "io" for a database name that is not a folder name ("", ".", ".."),
// "io", "mongo.*", "job.cancelled", "conn.notConnected".

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "transfer/job.hpp"
#include "transfer/records.hpp"

namespace mg::transfer {

Result<DumpResult> dump_body(mongo::Client& client, const DumpRequest& request, const JobContext& job);

}  // namespace mg::transfer
