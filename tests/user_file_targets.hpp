#pragma once
// Hostile places to write a file the user chose (a backup, an export): each
// case prepares a fresh folder, a writer writes to the case's path, and the
// case checks that the write was refused or done as it should be and that
// no other file of the user's changed. Shared by the tests of every writer
// of such files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing.hpp"

namespace mg::testing {

struct UserFileTarget {
  const char* name;
  // Fills the empty folder `dir`; returns the path to write.
  std::function<std::filesystem::path(const std::filesystem::path& dir)> prepare;
  bool accepted;
  // The umask while the file is written, when the case sets one.
  std::optional<mode_t> umask;
  // The names in the folder afterwards, sorted.
  std::vector<std::string> names_after;
  // More checks on what is left (`dir`, the path written).
  std::function<void(const std::filesystem::path& dir, const std::filesystem::path& path)> check;
};

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The cases. `is_new` tells the writer's content from anything the cases
// put there; `new_file_mode` is the mode the writer asks for a new file
// (before the umask).
inline std::vector<UserFileTarget> user_file_targets(const std::function<bool(const std::string&)>& is_new,
                                                     mode_t new_file_mode) {
  namespace fs = std::filesystem;
  auto holds_new = [is_new](const fs::path& path) {
    auto bytes = read_bytes(path);
    return bytes && is_new(*bytes);
  };
  auto holds = [](const fs::path& path, const std::string& text) { return read_bytes(path) == text; };
  return {
      {"a file of the user's named like the old temporary one",
       [](const fs::path& dir) {
         put_file(dir / "report.tmp", "the user's own");
         return dir / "report.mgvault";
       },
       true,
       std::nullopt,
       {"report.mgvault", "report.tmp"},
       [=](const fs::path& dir, const fs::path& path) {
         EXPECT_TRUE(holds(dir / "report.tmp", "the user's own"));
         EXPECT_TRUE(holds_new(path));
       }},
      {"a link to another file named like the old temporary one",
       [](const fs::path& dir) {
         put_file(dir / "victim.txt", "victim");
         fs::create_symlink(dir / "victim.txt", dir / "keys.tmp");
         return dir / "keys.mgvault";
       },
       true,
       std::nullopt,
       {"keys.mgvault", "keys.tmp", "victim.txt"},
       [=](const fs::path& dir, const fs::path& path) {
         EXPECT_TRUE(holds(dir / "victim.txt", "victim"));
         EXPECT_TRUE(fs::is_symlink(dir / "keys.tmp"));
         EXPECT_TRUE(holds_new(path));
       }},
      {"a FIFO",
       [](const fs::path& dir) {
         EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
         return dir / "pipe";
       },
       false,
       std::nullopt,
       {"pipe"},
       [](const fs::path&, const fs::path& path) { EXPECT_TRUE(fs::is_fifo(path)); }},
      {"a link to a FIFO",
       [](const fs::path& dir) {
         EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
         fs::create_symlink(dir / "pipe", dir / "link");
         return dir / "link";
       },
       false,
       std::nullopt,
       {"link", "pipe"},
       [](const fs::path& dir, const fs::path& path) {
         EXPECT_TRUE(fs::is_symlink(path));
         EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
       }},
      // A device node of the test's own (a copy of the null device): never
      // the system's, which a writer that fails this case would replace
      // when the tests run as root. Without the right to make one, a FIFO
      // stands in.
      {"a device",
       [](const fs::path& dir) {
         if (::mknod((dir / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
           EXPECT_EQ(::mkfifo((dir / "device").c_str(), 0600), 0);
         }
         return dir / "device";
       },
       false,
       std::nullopt,
       {"device"},
       [](const fs::path&, const fs::path& path) { EXPECT_TRUE(fs::is_character_file(path) || fs::is_fifo(path)); }},
      {"a link to a regular file: written through",
       [](const fs::path& dir) {
         put_file(dir / "real", "old");
         fs::create_symlink(dir / "real", dir / "link");
         return dir / "link";
       },
       true,
       std::nullopt,
       {"link", "real"},
       [=](const fs::path& dir, const fs::path& path) {
         EXPECT_TRUE(fs::is_symlink(path));
         EXPECT_TRUE(holds_new(dir / "real"));
       }},
      {"a folder",
       [](const fs::path& dir) {
         fs::create_directory(dir / "folder");
         return dir / "folder";
       },
       false,
       std::nullopt,
       {"folder"},
       [](const fs::path&, const fs::path& path) {
         EXPECT_TRUE(fs::is_directory(path));
         EXPECT_TRUE(fs::is_empty(path));
       }},
      {"a missing folder",
       [](const fs::path& dir) { return dir / "absent" / "out"; },
       false,
       std::nullopt,
       {},
       nullptr},
      {"an existing private file keeps its mode",
       [](const fs::path& dir) {
         put_file(dir / "out", "old");
         fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_write);
         return dir / "out";
       },
       true,
       mode_t{022},
       {"out"},
       [=](const fs::path&, const fs::path& path) {
         EXPECT_TRUE(holds_new(path));
         EXPECT_EQ(mode_of(path), 0600u);
       }},
      {"an existing group-writable file keeps its mode",
       [](const fs::path& dir) {
         put_file(dir / "out", "old");
         fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write);
         return dir / "out";
       },
       true,
       mode_t{022},
       {"out"},
       [=](const fs::path&, const fs::path& path) { EXPECT_EQ(mode_of(path), 0660u); }},
      {"a new file under umask 027",
       [](const fs::path& dir) { return dir / "out"; },
       true,
       mode_t{027},
       {"out"},
       [=](const fs::path&, const fs::path& path) {
         EXPECT_TRUE(holds_new(path));
         EXPECT_EQ(mode_of(path), new_file_mode & ~mode_t{027});
       }},
      {"a new file under umask 002",
       [](const fs::path& dir) { return dir / "out"; },
       true,
       mode_t{002},
       {"out"},
       [=](const fs::path&, const fs::path& path) { EXPECT_EQ(mode_of(path), new_file_mode & ~mode_t{002}); }},
  };
}

// Runs every case in a folder of its own under `root`; `write` returns
// whether the write was accepted.
inline void check_user_file_targets(const std::filesystem::path& root,
                                    const std::function<bool(const std::filesystem::path&)>& write,
                                    const std::function<bool(const std::string&)>& is_new, mode_t new_file_mode) {
  int n = 0;
  for (const UserFileTarget& c : user_file_targets(is_new, new_file_mode)) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = root / ("case-" + std::to_string(n++));
    std::filesystem::create_directory(dir);
    const std::filesystem::path path = c.prepare(dir);
    std::optional<mode_t> saved;
    if (c.umask) saved = ::umask(*c.umask);
    const bool accepted = write(path);
    if (saved) ::umask(*saved);
    EXPECT_EQ(accepted, c.accepted);
    // Nothing else appears: no temporary file, no folder.
    EXPECT_EQ(names_in(dir), c.names_after);
    if (c.check) c.check(dir, path);
  }
}

}  // namespace mg::testing
