#pragma once
// The fixture of the transfer jobs' tests against the test server: the
// requests of each job over the fixture's database and folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>

#include "faulty_file_ops.hpp"
#include "server_fixture.hpp"
#include "stalling_standin.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/export_job.hpp"
#include "transfer/file_stream.hpp"
#include "transfer/import_job.hpp"
#include "transfer/reply_size.hpp"
#include "transfer/restore_job.hpp"

namespace mg::transfer::testing {

namespace fs = std::filesystem;

class JobsServerTest : public TransferServerTest {
 protected:
  DumpRequest dump_request(bool gzip) {
    DumpRequest r;
    r.db = db_;
    r.out_dir = dir_.path().string();
    r.gzip = gzip;
    r.job_id = "dump";
    return r;
  }
  ExportRequest export_request(const std::string& format, const std::string& path) {
    ExportRequest r;
    r.db = db_;
    r.coll = "items";
    r.path = path;
    r.format = format;
    r.job_id = "export";
    return r;
  }
  // `docs` documents in "items", dumped, and the same _ids in "in.jsonl"
  // for an import.
  Result<DumpResult> seed_job_inputs(int docs) {
    seed(db_, "items", docs, [](int i) { return R"({"_id":)" + std::to_string(i) + R"(,"v":"x"})"; });
    std::string lines;
    for (int i = 0; i < docs; ++i) lines += R"({"_id":)" + std::to_string(i) + "}\n";
    write_file((dir_ / "in.jsonl").string(), lines);
    return dump_body(*client_, dump_request(false), recording_job());
  }
  ImportRequest import_request(const std::string& path, const std::string& format) {
    ImportRequest r;
    r.db = db_;
    r.coll = "imported";
    r.path = path;
    r.job_id = "import";
    r.options.format = format;
    return r;
  }
};

}  // namespace mg::transfer::testing
