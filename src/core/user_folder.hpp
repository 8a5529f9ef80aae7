#pragma once
// UserFolder: a folder, held open, into which the program writes files and
// folders under names of its own (a dump's database folder and the
// collection files in it). The user chose the folder, so the path that
// opens it may pass through links; every name inside it is then resolved
// relative to the open folder and never through a link: a link found at one
// of the program's names is replaced or refused, and nothing outside the
// folder is ever written, truncated or removed.
//
// The folder is held by its descriptor, so renaming or replacing the path
// after it was opened does not move the writes elsewhere. Every call goes
// through the FileOps given at open (the Env's, or a test's). A UserFolder
// belongs to one thread at a time; moving it hands over the descriptor.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/file_ops.hpp"

namespace mg {

class UserFolder {
 public:
  // Opens the existing folder `path` (links along it followed: the user
  // named it). Fails with ENOTDIR when it is not a folder.
  static FileResult<UserFolder> open(const std::filesystem::path& path, FileOps& ops);
  UserFolder(UserFolder&&) noexcept;
  UserFolder& operator=(UserFolder&&) noexcept;
  ~UserFolder();

  // The folder `name` inside this one, created with mode 0777 less the umask
  // when it is missing. A symbolic link at `name` (to a folder or not) and
  // anything else that is not a folder are refused with a reason.
  FileResult<UserFolder> child(std::string_view name) const;

  // What is at `name`, links not followed: nothing, a regular file, a
  // symbolic link, or something else (a folder, a FIFO, a device, a socket).
  enum class Entry { none, regular, link, other };
  Entry entry(std::string_view name) const;
  // The size of the regular file at `name`; none for anything else.
  std::optional<std::uint64_t> file_size(std::string_view name) const;
  // Removes the entry `name` (a link itself, never what it names); a missing
  // entry is no failure, a folder is not removed.
  FileResult<void> remove(std::string_view name) const;

  int fd() const { return fd_; }
  FileOps& ops() const { return *ops_; }
  // The path the folder was opened by, for messages and results.
  const std::filesystem::path& path() const { return path_; }

 private:
  UserFolder(int fd, std::filesystem::path path, FileOps& ops) : fd_(fd), path_(std::move(path)), ops_(&ops) {}
  int fd_ = -1;
  std::filesystem::path path_;
  FileOps* ops_ = nullptr;
};

// Whether `name` may name an entry of a folder: not empty, not "." or "..",
// no "/" and no NUL.
bool is_plain_entry_name(std::string_view name);

}  // namespace mg
