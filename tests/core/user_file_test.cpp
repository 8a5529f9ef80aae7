#include "core/user_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "faulty_file_ops.hpp"
#include "testing.hpp"
#include "user_file_targets.hpp"

namespace mg {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::put_file;

constexpr std::string_view kContent = "new content";

bool is_new(const std::string& bytes) { return bytes == kContent; }

TEST(UserFile, HostileTargetsAreRefusedOrWrittenWithoutTouchingAnythingElse) {
  testing::TempDir root;
  for (mode_t mode : {mode_t{0666}, mode_t{0600}}) {
    SCOPED_TRACE(mode);
    const fs::path dir = root / std::to_string(mode);
    fs::create_directory(dir);
    testing::check_user_file_targets(
        dir,
        [&](const fs::path& path) {
          auto written = write_user_file(path, kContent, UserFileOptions{.new_file_mode = mode}, system_file_ops());
          if (!written) {
            EXPECT_FALSE(written.error().text().empty());
          }
          return written.has_value();
        },
        is_new, mode);
  }
}

TEST(UserFile, RefusalsSayWhy) {
  testing::TempDir dir;
  fs::create_directory(dir / "folder");
  auto folder = write_user_file(dir / "folder", kContent, UserFileOptions{}, system_file_ops());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), (dir / "folder").string() + " is not a regular file");
  auto missing = write_user_file(dir / "absent" / "out", kContent, UserFileOptions{}, system_file_ops());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the folder " + (dir / "absent").string() + " does not exist");
  using namespace std::string_literals;
  auto nul = write_user_file((dir / "out").string() + "\0x"s, kContent, UserFileOptions{}, system_file_ops());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "the path contains a NUL character");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
}

// A failure at any step leaves the target as it was and no temporary file.
TEST(UserFile, InjectedFailuresLeaveNoTemporaryFile) {
  testing::TempDir dir;
  for (bool existing : {true, false}) {
    for (const char* step : {"open", "write", "fchmod", "fsync", "close", "rename"}) {
      SCOPED_TRACE(std::string(step) + (existing ? " over a file" : " as a new file"));
      const fs::path path = dir / "out";
      fs::remove(path);
      if (existing) put_file(path, "previous");
      testing::FaultyOps ops;
      ops.fail_at = step;
      ops.fail_errno = ENOSPC;
      auto written = write_user_file(path, std::string(100, 'x'), UserFileOptions{.sync = true}, ops);
      // fchmod runs only over an existing file.
      if (std::string(step) == "fchmod" && !existing) {
        EXPECT_TRUE(written.has_value());
        continue;
      }
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().err, ENOSPC);
      EXPECT_EQ(written.error().path, path);
      if (existing) {
        EXPECT_EQ(testing::read_bytes(path), "previous");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
      } else {
        EXPECT_TRUE(names_in(dir.path()).empty());
      }
    }
  }
}

// A writer dropped before its commit removes its file; the target never
// sees a partial content.
TEST(UserFile, AnAbandonedWriterLeavesNothing) {
  testing::TempDir dir;
  put_file(dir / "out", "previous");
  {
    auto writer = UserFileWriter::create(dir / "out", UserFileOptions{}, system_file_ops());
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write("partial").has_value());
    const fs::path temp = writer->temporary_path();
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_TRUE(temp.filename().string().starts_with(".out."));
    EXPECT_TRUE(temp.filename().string().ends_with(".partial"));
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(testing::read_bytes(dir / "out"), "previous");
  // Two writers of one target at once each have their own temporary file;
  // the last commit wins whole.
  auto first = UserFileWriter::create(dir / "out", UserFileOptions{}, system_file_ops());
  auto second = UserFileWriter::create(dir / "out", UserFileOptions{}, system_file_ops());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->temporary_path(), second->temporary_path());
  ASSERT_TRUE(first->write("first").has_value());
  ASSERT_TRUE(second->write("second").has_value());
  ASSERT_TRUE(first->commit().has_value());
  ASSERT_TRUE(second->commit().has_value());
  EXPECT_EQ(testing::read_bytes(dir / "out"), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
}

}  // namespace
}  // namespace mg
