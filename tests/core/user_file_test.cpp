/*
 * Checks that writing a user's file either replaces the target whole or leaves it as it was, with
 * no temporary file behind. Content goes out through write_user_file in one call, or through a
 * UserFileWriter made by path or inside an open UserFolder, which is written to and then
 * committed. The target keeps its old bytes until the commit. Some tests run both routes over the
 * same cases, comparing the bytes, the names left in a fresh temporary folder and the error.
 * Failures are injected through the file operations passed to the writer.
 */
#include "core/user_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/user_folder.hpp"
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
    // to_string prints the mode in decimal, so 0666 works in a folder named 438 and 0600 in one
    // named 384. Separate folders keep the second round from meeting targets left by the first.
    const fs::path dir = root / std::to_string(mode);
    fs::create_directory(dir);
    testing::check_user_file_targets(
        dir,
        [&](const fs::path& path) {
          // The result is reduced to accepted or refused for the shared target checks, so the
          // demand that a refusal carries a text has to be made here.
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
  // The s suffix makes a std::string of two characters, NUL and x. A plain literal would be
  // appended only up to its NUL, leaving the valid path "out", and the write would not be refused.
  auto nul = write_user_file((dir / "out").string() + "\0x"s, kContent, UserFileOptions{}, system_file_ops());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "the path contains a NUL character");
  // The folder made above is still the sole entry: neither "absent" nor "out" came into being
  // through a refused write.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});

  // Each refusal reaches the interface with the reason it words, placed or not.
  struct Named {
    const char* name;
    // Refers into the results above, which must outlive this array.
    const FileError& error;
    const char* reason;
    // Left empty where the error has no path to report; the path checks below are then skipped.
    fs::path path;
  } named[] = {
      {"a folder", folder.error(), "isFolder", dir / "folder"},
      {"a missing folder", missing.error(), "folderMissing", dir / "absent"},
      {"a NUL", nul.error(), "nulInPath", {}},
  };
  for (const auto& n : named) {
    SCOPED_TRACE(n.name);
    const AppError placed = n.error.io();
    EXPECT_EQ(placed.code(), "io");
    EXPECT_EQ(placed.params().at("reason"), n.reason);
    if (!n.path.empty()) {
      EXPECT_EQ(placed.params().at("path"), n.path.string());
    }
    // Without the path in its detail, the error still names it for the interface.
    const AppError unplaced = n.error.io_unplaced();
    EXPECT_EQ(unplaced.params().at("reason"), n.reason);
    if (!n.path.empty()) {
      EXPECT_EQ(unplaced.params().at("path"), n.path.string());
    }
    // The path parameter is present exactly when the error carries a path, so the NUL case must
    // come without one.
    EXPECT_EQ(unplaced.params().contains("path"), !n.error.path.empty());
    EXPECT_EQ(unplaced.detail(), n.error.text());
  }
}

// A failure at any step leaves the target as it was and no temporary file.
TEST(UserFile, InjectedFailuresLeaveNoTemporaryFile) {
  testing::TempDir dir;
  auto folder = UserFolder::open(dir.path(), system_file_ops());
  ASSERT_TRUE(folder.has_value());
  for (bool in_folder : {false, true}) {
    for (bool existing : {true, false}) {
      for (const char* step : {"open", "write", "fchmod", "fsync", "close", "rename"}) {
        SCOPED_TRACE(std::string(step) + (existing ? " over a file" : " as a new file") +
                     (in_folder ? " in a folder" : ""));
        const fs::path path = dir / "out";
        // Each round must start without a target. The fchmod round on a new file succeeds and
        // leaves "out" behind; without this removal the fsync round after it would run over an
        // existing file.
        fs::remove(path);
        if (existing) put_file(path, "previous");
        testing::FaultyOps ops;
        ops.fail_at = step;
        ops.fail_errno = ENOSPC;
        auto written = [&]() -> FileResult<void> {
          // Sync is requested on both routes because fsync is one of the steps made to fail.
          if (!in_folder) return write_user_file(path, std::string(100, 'x'), UserFileOptions{.sync = true}, ops);
          // A failure to create the writer, as when open fails, leaves the lambda here as its
          // result, so all steps are judged by the same checks below.
          auto writer = TRY(UserFileWriter::create_in(*folder, "out", UserFileOptions{.sync = true}, ops));
          if (auto w = writer.write(std::string(100, 'x')); !w) return w;
          return writer.commit();
        }();
        // fchmod runs only over an existing file.
        if (std::string(step) == "fchmod" && !existing) {
          EXPECT_TRUE(written.has_value());
          continue;
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().err, ENOSPC);
        // The error names the target the caller asked for, although the bytes were going to a
        // temporary file of another name.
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
}

// A writer dropped before its commit removes its file; the target never
// sees a partial content.
TEST(UserFile, AnAbandonedWriterLeavesNothing) {
  testing::TempDir dir;
  put_file(dir / "out", "previous");
  {
    // The inner block ends the writer's life without a commit, so its destructor has to do the
    // removal checked after the block.
    auto writer = UserFileWriter::create(dir / "out", UserFileOptions{}, system_file_ops());
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write("partial").has_value());
    // The temporary file lies beside its target because a rename cannot cross file systems. Its
    // name starts with a dot and the target's name, here ".out.", and ends in ".partial".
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
  // Both writers are open with their content written before either commits, so the second commit
  // replaces the file the first has just put in place.
  ASSERT_TRUE(first->commit().has_value());
  ASSERT_TRUE(second->commit().has_value());
  EXPECT_EQ(testing::read_bytes(dir / "out"), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
}

// A file of another user replaced by root keeps its owner and group, as
// its mode, whichever writer replaces it.
TEST(UserFile, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  testing::TempDir dir;
  // The owner differs from 0, the user this test runs as, so a replacement that merely took the
  // writer's own identity would be noticed.
  constexpr uid_t kOwner = 4321;
  constexpr gid_t kGroup = 8765;
  // Runs one writer twice at the same path: first over a file with a foreign owner and mode 0640,
  // then with nothing there. An ASSERT that fails in here leaves only this lambda, so the next
  // writer is still checked.
  auto check = [&](const char* what, const std::function<bool(const fs::path&)>& write) {
    SCOPED_TRACE(what);
    const fs::path path = dir / "out";
    put_file(path, "old");
    ASSERT_EQ(::chown(path.c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(write(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
    // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(testing::read_bytes(path), kContent);
    // A new file is the writer's own.
    fs::remove(path);
    ASSERT_TRUE(write(path));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    fs::remove(path);
  };
  check("by path", [](const fs::path& path) {
    return write_user_file(path, kContent, UserFileOptions{}, system_file_ops()).has_value();
  });
  check("in a folder", [&](const fs::path& path) {
    auto folder = UserFolder::open(path.parent_path(), system_file_ops());
    if (!folder) return false;
    auto writer = UserFileWriter::create_in(*folder, path.filename().string(), UserFileOptions{}, system_file_ops());
    // The chain stops at the first failure, so nothing is committed after a failed write.
    return writer && writer->write(kContent) && writer->commit();
  });
}

// Something put at the target while the file is written (a FIFO, a device,
// a folder) is left alone at the commit, as it would have been refused at
// the start; the temporary file goes.
TEST(UserFile, WhatAppearsAtTheTargetMeanwhileIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> put;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a device",
       [](const fs::path& p) {
         // Making a device node takes privilege. Where mknod fails, a FIFO takes its place, so the
         // case still puts something other than a regular file at the target.
         if (::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
           ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }
       }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (bool in_folder : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_folder ? " in a folder" : " by path"));
      testing::TempDir dir;
      const fs::path path = dir / "out";
      put_file(path, "old");
      auto folder = UserFolder::open(dir.path(), system_file_ops());
      ASSERT_TRUE(folder.has_value());
      auto writer = in_folder ? UserFileWriter::create_in(*folder, "out", UserFileOptions{}, system_file_ops())
                              : UserFileWriter::create(path, UserFileOptions{}, system_file_ops());
      ASSERT_TRUE(writer.has_value());
      ASSERT_TRUE(writer->write(kContent).has_value());
      // The swap comes after the writer was created over a regular file and has taken its content,
      // so the commit is the one step left that can refuse.
      fs::remove(path);
      c.put(path);
      // The kind is read back rather than assumed, since the device case may have made a FIFO.
      // symlink_status looks at the entry itself and would not follow a link.
      const auto kind = fs::symlink_status(path).type();
      auto committed = writer->commit();
      ASSERT_FALSE(committed.has_value());
      EXPECT_EQ(committed.error().text(), path.string() + " is no longer a regular file");
      EXPECT_EQ(fs::symlink_status(path).type(), kind);
      // The writer is still alive here, so the failed commit itself must have removed the
      // temporary file, not the destructor.
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
    }
  }
}

}  // namespace
}  // namespace mg
