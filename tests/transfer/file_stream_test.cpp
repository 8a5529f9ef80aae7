#include "transfer/file_stream.hpp"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <sys/stat.h>

#include <filesystem>

#include "faulty_file_ops.hpp"
#include "testing.hpp"
#include "transfer/server_ops.hpp"
#include "transfer_test_util.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Status write_and_commit(const std::string& path, std::string_view text, FileOps& ops = system_file_ops()) {
  FileWriter w = TRY(FileWriter::create(path, Compression::none, 64, ops));
  TRY(w.write(text));
  return w.commit();
}

// Where a writer may write: a regular file or nothing, a link written
// through; anything else refused before a byte is written.
TEST(FileWriter, TargetsAreCheckedFirst) {
  mg::testing::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  write_file((dir / "real").string(), "old");
  fs::create_symlink(dir / "real", dir / "link");
  fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
  fs::create_symlink(dir / "fresh", dir / "dangling");
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"pipe", false}, {"folder", false}, {"link-to-pipe", false}, {"missing-folder/x", false},
      {"new", true},   {"real", true},    {"link", true},          {"dangling", true},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    Status s = write_and_commit(path, "new");
    EXPECT_EQ(s.has_value(), c.ok) << c.name;
    if (!s) {
      EXPECT_EQ(s.error().code(), "io") << c.name;
    }
  }
  // Links were written through, never replaced by a file.
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file((dir / "real").string()), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(read_file((dir / "fresh").string()), "new");
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

// The temporary file is never the user's, and it goes away whatever happens.
TEST(FileWriter, TemporaryFileIsOursAndRemoved) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "out.json").string();
  write_file(path + ".partial", "the user's own file");
  {
    auto w = FileWriter::create(path, Compression::none, 64, system_file_ops());
    ASSERT_OK(w);
    ASSERT_OK(w->write("abandoned"));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.json.partial"}));
  EXPECT_EQ(read_file(path + ".partial"), "the user's own file");
  ASSERT_OK(write_and_commit(path, "done"));
  EXPECT_EQ(read_file(path), "done");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.json", "out.json.partial"}));
  // A target whose name has all the bytes a name may have.
  const std::string longest = (dir / std::string(255, 'n')).string();
  ASSERT_OK(write_and_commit(longest, "long"));
  EXPECT_EQ(read_file(longest), "long");
}

// A write that fails (a full disk) is "io", and nothing is left behind.
TEST(FileWriter, FailedWritesAreIoAndLeaveNothing) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "out.bson").string();
  write_file(path, "previous");
  for (const char* step : {"write", "fchmod", "close", "rename"}) {
    mg::testing::FaultyOps ops;
    ops.fail_at = step;
    ops.fail_errno = ENOSPC;
    Status s = write_and_commit(path, std::string(1000, 'x'), ops);
    ASSERT_FALSE(s) << step;
    EXPECT_EQ(s.error().code(), "io") << step;
    EXPECT_EQ(read_file(path), "previous") << step;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.bson"})) << step;
  }
}

// A write-concern error (from the reply shape libmongoc gives insertMany
// when a replica set cannot confirm w: 2 in time; the test server ignores
// write concerns) is an outcome of the batch, not the end of the job.
TEST(BatchOutcome, WriteConcernErrorIsAnOutcome) {
  auto reply = testing::doc(
      R"({"insertedCount":{"$numberInt":"3"},"writeErrors":[],"writeConcernErrors":[{"code":{"$numberInt":"64"},)"
      R"("codeName":"WriteConcernFailed","errmsg":"waiting for replication timed out","errInfo":{"wtimeout":true}}]})");
  bson_error_t error{};
  bson_set_error(&error, MONGOC_ERROR_WRITE_CONCERN, 64, "waiting for replication timed out");
  auto outcome = batch_outcome(false, error, reply.get(), 3);
  ASSERT_OK(outcome);
  EXPECT_TRUE(outcome->bulk_failed);
  EXPECT_TRUE(outcome->failures.empty());
  ASSERT_TRUE(outcome->write_concern.has_value());
  EXPECT_NE(outcome->write_concern->to_text().find("waiting for replication timed out"), std::string::npos);

  // The same reply reported as a success still carries it.
  auto quiet = batch_outcome(true, bson_error_t{}, reply.get(), 3);
  ASSERT_OK(quiet);
  EXPECT_TRUE(quiet->write_concern.has_value());

  auto plain = batch_outcome(true, bson_error_t{}, testing::doc(R"({"insertedCount":3})").get(), 3);
  ASSERT_OK(plain);
  EXPECT_FALSE(plain->bulk_failed);
  EXPECT_EQ(plain->inserted, 3u);

  bson_error_t network{};
  bson_set_error(&network, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, "socket error");
  EXPECT_FALSE(batch_outcome(false, network, testing::doc("{}").get(), 3).has_value());
}

Result<std::string> read_whole(const std::string& path, Compression compression, std::size_t limit) {
  FileReader reader = TRY(FileReader::open(path, compression, 64));
  return reader.read_all(limit);
}

// Every failure of a reader (what an import and a restore read) names its
// file: the parameter the interface words after the reason, and the path at
// the end of the detail.
TEST(FileReader, EveryFailureNamesItsPath) {
  mg::testing::TempDir dir;
  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bad_gzip = (dir / "bad.bson.gz").string();
  write_file(bad_gzip, "\x1f\x8b\x08\x00garbage-garbage");
  const std::string large = (dir / "large.json").string();
  write_file(large, std::string(100, 'x'));

  struct Case {
    const char* name;
    std::string path;
    Compression compression;
    const char* reason;  // null: none, the detail is shown as it came
  } cases[] = {
      {"a missing file", (dir / "missing.json").string(), Compression::none, "notFound"},
      {"a folder", folder, Compression::none, "isFolder"},
      {"a FIFO", fifo, Compression::none, "notFile"},
      {"a corrupt gzip stream", bad_gzip, Compression::gzip, nullptr},
      {"a file past the limit", large, Compression::none, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_whole(c.path, c.compression, 10);
    ASSERT_FALSE(read.has_value());
    const AppError& error = read.error();
    EXPECT_EQ(error.code(), "io");
    const auto& params = error.params();
    EXPECT_EQ(params.contains("path") ? params.at("path") : "", c.path);
    EXPECT_EQ(params.contains("reason") ? params.at("reason") : "", c.reason ? c.reason : "");
    EXPECT_TRUE(error.detail().value_or("").ends_with(" (" + c.path + ")")) << error.to_text();
  }
}

}  // namespace
}  // namespace mg::transfer
