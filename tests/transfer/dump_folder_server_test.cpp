// Where a dump writes: files and folders of the dump's own names are never
// written through a link planted in the chosen folder, and the mark of a
// dump that did not finish is left only where it tells the truth.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "server_fixture.hpp"
#include "transfer/dump_format.hpp"
#include "transfer/dump_job.hpp"
#include "transfer/dump_reader.hpp"
#include "transfer/restore_job.hpp"
#include "user_file_targets.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using mg::testing::names_in;
using testing::read_file;
using testing::TransferServerTest;
using testing::write_file;

// Every name under `dir` (links not followed) with its content or kind.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto status = fs::symlink_status(e.path());
    const std::string name = fs::relative(e.path(), dir).string();
    if (fs::is_symlink(status)) {
      out[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (fs::is_regular_file(status)) {
      out[name] = read_file(e.path().string());
    } else {
      out[name] = fs::is_directory(status) ? "folder" : "other";
    }
  }
  return out;
}

class DumpFolderServerTest : public TransferServerTest {
 protected:
  DumpRequest dump_request(const fs::path& out, bool gzip = false) {
    DumpRequest r;
    r.db = db_;
    r.out_dir = out.string();
    r.gzip = gzip;
    r.job_id = "dump";
    return r;
  }
};

TEST_F(DumpFolderServerTest, ADumpNeverWritesThroughALinkInItsFolder) {
  seed(db_, "a", 3, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  struct Case {
    const char* name;
    bool gzip;
    // Prepares the chosen folder `out` (its database folder is `db`) and
    // `outside`, a folder beside it; returns the folder to dump into.
    std::function<fs::path(const fs::path& out, const fs::path& db, const fs::path& outside)> prepare;
    bool accepted;
  };
  const std::string mark = kUnfinishedDumpMark;
  const Case cases[] = {
      {"the unfinished mark is a link to a file outside", false,
       [&](const fs::path& out, const fs::path& db, const fs::path& outside) {
         write_file((outside / "victim").string(), "victim");
         fs::create_symlink(outside / "victim", db / mark);
         return out;
       },
       true},
      {"a documents file is a link to a file outside", false,
       [](const fs::path& out, const fs::path& db, const fs::path& outside) {
         write_file((outside / "victim").string(), "victim");
         fs::create_symlink(outside / "victim", db / "a.bson");
         return out;
       },
       true},
      {"a compressed documents file is a relative link outside", true,
       [](const fs::path& out, const fs::path& db, const fs::path& outside) {
         write_file((outside / "victim").string(), "victim");
         fs::create_symlink("../../outside/victim", db / "a.bson.gz");
         return out;
       },
       true},
      {"a metadata file is a link to a folder outside", false,
       [](const fs::path& out, const fs::path& db, const fs::path& outside) {
         fs::create_directory_symlink(outside, db / "a.metadata.json");
         return out;
       },
       true},
      {"a dangling link", false,
       [](const fs::path& out, const fs::path& db, const fs::path& outside) {
         fs::create_symlink(outside / "new.bson", db / "a.bson");
         return out;
       },
       true},
      {"the database folder is a link to a folder outside", false,
       [](const fs::path& out, const fs::path& db, const fs::path& outside) {
         fs::remove(db);
         fs::create_directory_symlink(outside, db);
         return out;
       },
       false},
      {"the chosen folder is reached through a link", false,
       [](const fs::path& out, const fs::path&, const fs::path&) {
         fs::create_directory_symlink(out, out.parent_path() / "chosen");
         return out.parent_path() / "chosen";
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir_ / ("case-" + std::to_string(n++));
    const fs::path out = root / "out";
    const fs::path db = out / escape_dump_file_name(db_);
    const fs::path outside = root / "outside";
    fs::create_directories(db);
    fs::create_directories(outside);
    const fs::path chosen = c.prepare(out, db, outside);
    const auto outside_before = snapshot(outside);
    auto dumped = dump_body(*client_, dump_request(chosen, c.gzip), recording_job());
    EXPECT_EQ(dumped.has_value(), c.accepted) << (dumped ? "" : dumped.error().to_text());
    // Nothing outside the chosen folder changed, whatever happened.
    EXPECT_EQ(snapshot(outside), outside_before);
    if (!c.accepted) {
      EXPECT_EQ(dumped.error().code(), "io");
      EXPECT_NE(dumped.error().to_text().find("symbolic link"), std::string::npos) << dumped.error().to_text();
      continue;
    }
    const std::string gz = c.gzip ? ".gz" : "";
    EXPECT_EQ(names_in(db), (std::vector<std::string>{"a.bson" + gz, "a.metadata.json" + gz}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db / ("a.bson" + gz))));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db / ("a.metadata.json" + gz))));
    // The dump reads back whole.
    auto entries = scan_dump_dir(db.string());
    ASSERT_OK(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().problem, std::nullopt);
    EXPECT_FALSE(entries->front().unfinished);
    RestoreRequest r;
    r.job_id = "restore";
    r.drop_first = true;
    r.items.push_back(RestoreItem{other_db_, "a", entries->front()});
    auto restored = restore_body(*client_, r, recording_job());
    ASSERT_OK(restored);
    EXPECT_EQ(restored->inserted, 3u);
  }
}

// File calls that refuse to create one name's temporary file: a failure in
// the middle of a dump, after its mark is placed.
class FailingCreate : public FileOps {
 public:
  explicit FailingCreate(std::string name) : name_(std::move(name)) {}
  int openat(int dir, const char* name, int flags, mode_t mode) override {
    if (std::string_view(name).starts_with("." + name_ + ".")) {
      errno = ENOSPC;
      return -1;
    }
    return FileOps::openat(dir, name, flags, mode);
  }

 private:
  std::string name_;
};

// A dump of one collection replaces that collection's files together or not
// at all: when it fails, the folder is what it was, and it takes away the
// mark it placed, so the next restore does not call a whole dump unfinished.
// A mark that was there before stays, and so does the mark of a dump of the
// whole database that failed.
TEST_F(DumpFolderServerTest, TheUnfinishedMarkIsLeftOnlyWhereItTellsTheTruth) {
  seed(db_, "a", 3, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  seed(db_, "b", 2, [](int i) { return R"({"_id":)" + std::to_string(i) + "}"; });
  const fs::path db = dir_ / escape_dump_file_name(db_);
  ASSERT_OK(dump_body(*client_, dump_request(dir_.path()), recording_job()));
  const auto whole = snapshot(db);
  ASSERT_EQ(whole.size(), 4u);

  FailingCreate no_b("b.bson");
  DumpRequest one = dump_request(dir_.path());
  one.coll = "b";
  EXPECT_ERROR(dump_body(*client_, one, recording_job(no_b)), "io");
  EXPECT_EQ(snapshot(db), whole);
  auto entries = scan_dump_dir(db.string());
  ASSERT_OK(entries);
  ASSERT_EQ(entries->size(), 2u);
  for (const auto& e : *entries) {
    EXPECT_FALSE(e.unfinished) << e.source_coll;
    EXPECT_EQ(e.problem, std::nullopt) << e.source_coll;
  }
  // The next dump of the one collection reads and writes the folder as
  // before, and leaves no mark either.
  ASSERT_OK(dump_body(*client_, one, recording_job()));
  EXPECT_EQ(names_in(db), (std::vector<std::string>{"a.bson", "a.metadata.json", "b.bson", "b.metadata.json"}));

  // A failed dump of the whole database leaves its mark, and a failed dump
  // of one collection leaves the mark it found.
  EXPECT_ERROR(dump_body(*client_, dump_request(dir_.path()), recording_job(no_b)), "io");
  EXPECT_TRUE(fs::is_regular_file(db / kUnfinishedDumpMark));
  EXPECT_ERROR(dump_body(*client_, one, recording_job(no_b)), "io");
  EXPECT_TRUE(fs::is_regular_file(db / kUnfinishedDumpMark));
  ASSERT_OK(dump_body(*client_, one, recording_job()));
  EXPECT_TRUE(fs::is_regular_file(db / kUnfinishedDumpMark));
  auto marked = scan_dump_dir(db.string());
  ASSERT_OK(marked);
  for (const auto& e : *marked) EXPECT_TRUE(e.unfinished) << e.source_coll;
  // A finished dump of the whole database takes it away.
  ASSERT_OK(dump_body(*client_, dump_request(dir_.path()), recording_job()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(db / kUnfinishedDumpMark)));
}

}  // namespace
}  // namespace mg::transfer
