// The folder a dump writes into is checked and made through the file calls
// it is given (the Env's), never past them.
#include "transfer/dump_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "faulty_file_ops.hpp"
#include "testing.hpp"

namespace mg::transfer {
namespace {

namespace fs = std::filesystem;
using mg::testing::FaultyOps;
using mg::testing::TempDir;

long count_of(const FaultyOps& ops, const std::string& call) {
  return std::count(ops.calls.begin(), ops.calls.end(), call);
}

TEST(DumpFolder, TheChosenFolderIsMadeThroughTheGivenFileCalls) {
  TempDir tmp;
  const fs::path out = tmp / "a" / "b" / "chosen";
  FaultyOps ops;
  ASSERT_OK(open_dump_folder(out.string() + "/", "db", ops));
  EXPECT_TRUE(fs::is_directory(out / "db"));
  // One for each missing folder along the path, and the ones that exist.
  EXPECT_GE(count_of(ops, "mkdir"), 3);

  // A folder that is there already is opened without making anything.
  FaultyOps again;
  ASSERT_OK(open_dump_folder(out.string(), "db", again));
  EXPECT_EQ(count_of(again, "mkdir"), 0);
}

TEST(DumpFolder, AFolderThatCannotBeMadeFailsTheOpenAndLeavesNothing) {
  TempDir tmp;
  const fs::path out = tmp / "a" / "chosen";
  FaultyOps ops;
  ops.fail_at = "mkdir";
  ops.fail_errno = EACCES;
  auto refused = open_dump_folder(out.string(), "db", ops);
  EXPECT_ERROR(refused, "io");
  // The error names the folder it could not make, on the way to the one chosen.
  if (!refused) {
    EXPECT_TRUE(out.string().starts_with(refused.error().params().at("path")));
  }
  EXPECT_FALSE(fs::exists(tmp / "a"));

  // A file along the path is no folder to make one in; the error names it.
  std::ofstream(tmp / "file") << "x";
  FaultyOps plain;
  auto blocked = open_dump_folder((tmp / "file" / "chosen").string(), "db", plain);
  EXPECT_ERROR(blocked, "io");
  if (!blocked) {
    EXPECT_EQ(blocked.error().params().at("path"), (tmp / "file").string());
  }
}

TEST(DumpFolder, TheCheckReadsThroughTheGivenFileCalls) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  fs::create_directory(tmp / "folder");
  fs::create_directory_symlink(tmp / "folder", tmp / "link");
  struct Case {
    const char* name;
    fs::path path;
    const char* fail_at;
    bool accepted;
  };
  const Case cases[] = {
      {"a folder", tmp / "folder", "", true},
      {"a link to a folder (followed)", tmp / "link", "", true},
      {"nothing yet", tmp / "missing", "", true},
      {"a file", tmp / "file", "", false},
      {"a folder the system refuses to look at", tmp / "folder", "stat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyOps ops;
    ops.fail_at = c.fail_at;
    ops.fail_errno = EACCES;
    if (c.accepted) {
      EXPECT_OK(check_dump_folder(c.path.string(), ops));
    } else {
      auto refused = check_dump_folder(c.path.string(), ops);
      EXPECT_ERROR(refused, "io");
      // The error names the folder the user chose.
      if (!refused) {
        EXPECT_EQ(refused.error().params().at("path"), c.path.string());
      }
    }
    EXPECT_EQ(count_of(ops, "stat"), 1);
  }
}

}  // namespace
}  // namespace mg::transfer
