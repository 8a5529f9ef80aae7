#include "core/user_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/user_file.hpp"
#include "testing.hpp"
#include "user_file_targets.hpp"

namespace mg {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::put_file;
using testing::read_bytes;

constexpr std::string_view kFolderContent = "new content";

// A device node of the test's own (a copy of the null device), never the
// system's; a FIFO stands in where the test may not make one.
void make_device(const fs::path& path) {
  if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
}

// The names a program writes inside a folder it was given: a link at such
// a name is replaced itself, never written through, and nothing outside
// the folder changes; what is not a file or a link is refused.
TEST(UserFolder, FilesCreatedInsideNeverGoThroughALink) {
  struct Case {
    const char* name;
    // Fills the folder `in` (and `outside`, a folder beside it).
    std::function<void(const fs::path& in, const fs::path& outside)> prepare;
    bool accepted;
    // Checks what is left outside the folder.
    std::function<void(const fs::path& outside)> check_outside;
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, true, nullptr},
      {"a file of its own", [](const fs::path& in, const fs::path&) { put_file(in / "out.bson", "old"); }, true,
       nullptr},
      {"a link to a file outside",
       [](const fs::path& in, const fs::path& outside) {
         put_file(outside / "victim", "victim");
         fs::create_symlink(outside / "victim", in / "out.bson");
       },
       true, [](const fs::path& outside) { EXPECT_EQ(read_bytes(outside / "victim"), "victim"); }},
      {"a relative link to a file outside",
       [](const fs::path& in, const fs::path& outside) {
         put_file(outside / "victim", "victim");
         fs::create_symlink("../outside/victim", in / "out.bson");
       },
       true, [](const fs::path& outside) { EXPECT_EQ(read_bytes(outside / "victim"), "victim"); }},
      {"a link to a folder outside",
       [](const fs::path& in, const fs::path& outside) { fs::create_directory_symlink(outside, in / "out.bson"); },
       true, [](const fs::path& outside) { EXPECT_TRUE(fs::is_empty(outside)); }},
      {"a dangling link",
       [](const fs::path& in, const fs::path& outside) { fs::create_symlink(outside / "new", in / "out.bson"); }, true,
       [](const fs::path& outside) { EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "new"))); }},
      {"a link to a FIFO outside",
       [](const fs::path& in, const fs::path& outside) {
         ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
         fs::create_symlink(outside / "pipe", in / "out.bson");
       },
       true, [](const fs::path& outside) { EXPECT_TRUE(fs::is_fifo(outside / "pipe")); }},
      {"a FIFO", [](const fs::path& in, const fs::path&) { ASSERT_EQ(::mkfifo((in / "out.bson").c_str(), 0600), 0); },
       false, nullptr},
      {"a device", [](const fs::path& in, const fs::path&) { make_device(in / "out.bson"); }, false, nullptr},
      {"a folder", [](const fs::path& in, const fs::path&) { fs::create_directory(in / "out.bson"); }, false, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const fs::path in = root / ("case-" + std::to_string(n++));
    const fs::path outside = root / "outside";
    fs::create_directory(in);
    fs::create_directory(outside);
    c.prepare(in, outside);
    const auto before = fs::symlink_status(in / "out.bson").type();
    auto folder = UserFolder::open(in, system_file_ops());
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    auto writer = UserFileWriter::create_in(*folder, "out.bson", UserFileOptions{}, system_file_ops());
    if (writer) {
      ASSERT_TRUE(writer->write(kFolderContent).has_value());
      auto committed = writer->commit();
      EXPECT_TRUE(committed.has_value()) << committed.error().text();
    }
    EXPECT_EQ(writer.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(in / "out.bson")));
      EXPECT_EQ(read_bytes(in / "out.bson"), kFolderContent);
    } else {
      EXPECT_FALSE(writer.error().text().empty());
      EXPECT_EQ(fs::symlink_status(in / "out.bson").type(), before);
    }
    // No temporary file is left, inside or out.
    EXPECT_EQ(names_in(in), std::vector<std::string>{"out.bson"});
    if (c.check_outside) c.check_outside(outside);
  }
}

// The folders a program makes inside the chosen one: a link at the name is
// never entered, whether it leads to a folder or not.
TEST(UserFolder, ChildFoldersAreNeverLinks) {
  testing::TempDir root;
  const fs::path in = root / "in";
  const fs::path outside = root / "outside";
  fs::create_directory(in);
  fs::create_directory(outside);
  // The chosen folder itself may be reached through a link: the user named it.
  fs::create_directory_symlink(in, root / "chosen");
  auto folder = UserFolder::open(root / "chosen", system_file_ops());
  ASSERT_TRUE(folder.has_value()) << folder.error().text();

  auto made = folder->child("db");
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(in / "db")));
  EXPECT_EQ(made->path(), root / "chosen" / "db");
  auto again = folder->child("db");
  EXPECT_TRUE(again.has_value());

  fs::create_directory_symlink(outside, in / "linked");
  fs::create_symlink(outside / "absent", in / "dangling");
  put_file(in / "file", "x");
  for (const char* name : {"linked", "dangling", "file", "..", ".", "a/b", ""}) {
    SCOPED_TRACE(name);
    auto refused = folder->child(name);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().text().empty());
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_symlink(in / "dangling"));
  EXPECT_EQ(folder->child("linked").error().text(),
            (root / "chosen" / "linked").string() + " is a symbolic link, not a folder of its own");

  // Removing an entry removes a link itself, never what it names.
  put_file(outside / "victim", "victim");
  fs::create_symlink(outside / "victim", in / "mark");
  EXPECT_EQ(folder->entry("mark"), UserFolder::Entry::link);
  ASSERT_TRUE(folder->remove("mark").has_value());
  EXPECT_EQ(folder->entry("mark"), UserFolder::Entry::none);
  EXPECT_TRUE(folder->remove("mark").has_value());
  EXPECT_EQ(read_bytes(outside / "victim"), "victim");
  EXPECT_FALSE(folder->file_size("linked").has_value());
  EXPECT_EQ(folder->file_size("file"), 1u);

  auto not_folder = UserFolder::open(in / "file", system_file_ops());
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error().text(), (in / "file").string() + " is not a folder");
}

}  // namespace
}  // namespace mg
