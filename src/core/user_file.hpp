#pragma once
// The one writer of files at paths the user chose (exports, dumps, vault
// backups). Unlike the atomic writer of the program's private folder, it
// must never touch a file of the user's other than the target:
//
// - The target must be a regular file or nothing. A symbolic link is
//   written through (the file it names is replaced and the link stays);
//   a folder, a FIFO, a device, a socket, or a link to one of them is
//   refused before anything is written.
// - The target's folder must exist; it is never created.
// - The bytes go to a temporary file of our own beside the target: a name
//   with 32 random hexadecimal digits, created exclusively and without
//   following a link, so no file that exists is ever opened for writing.
//   It is renamed over the target only on commit, and removed on every
//   failure and whenever the writer is dropped uncommitted.
// - A replaced file keeps its permission bits, and its owner and group
//   where the process may give them (root); a new file gets the mode the
//   caller asks for, less the process's umask. The temporary file is never
//   readable by more people than the file it becomes.
// - Just before the rename the target is looked at again: a FIFO, a
//   device, a socket or a folder put there meanwhile is left alone and the
//   write fails.
//
// Files the program names itself inside a folder the user chose (a dump's
// files) are written with create_in: there a link at the name is never
// written through but replaced itself, and the rest of the rules hold.
//
// Every file call goes through the FileOps the caller gives (the Env's, or a
// test's that injects failures). The
// writer blocks the calling thread and belongs to one thread at a time.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/file_ops.hpp"

namespace mg {

class UserFolder;

struct UserFileOptions {
  // Permission bits of a new file, before the umask.
  mode_t new_file_mode = 0666;
  // Flush the content (and the folder entry) to stable storage on commit.
  bool sync = false;
};

// The file a write to `path` replaces: `path`, or the file the symbolic
// link(s) at `path` name. Fails (with a reason) when that exists and is
// not a regular file, or when its folder does not exist.
FileResult<std::filesystem::path> user_file_target(const std::filesystem::path& path);

class UserFileWriter {
 public:
  // Checks the target and creates the temporary file; the target is
  // untouched until commit().
  static FileResult<UserFileWriter> create(const std::filesystem::path& path, UserFileOptions options, FileOps& ops);
  // The writer of the entry `name` of `folder` (a plain name: no "/").
  // Whatever is at the name is never opened: a regular file or a symbolic
  // link (to anything, or dangling) is replaced by the commit; a folder, a
  // FIFO, a device or a socket is refused. The writer keeps its own handle
  // of the folder.
  static FileResult<UserFileWriter> create_in(const UserFolder& folder, std::string_view name, UserFileOptions options,
                                              FileOps& ops);
  UserFileWriter(UserFileWriter&&) noexcept;
  UserFileWriter& operator=(UserFileWriter&&) noexcept;
  // Removes the temporary file unless it was committed.
  ~UserFileWriter();

  // Writes all of `bytes`, resuming after short writes.
  FileResult<void> write(std::string_view bytes);
  // Sets the final mode and closes the file; it stays under its temporary
  // name until commit(). Once it failed, the writer only cleans up.
  FileResult<void> finish();
  // Finishes (when not yet done) and moves the file over the target. The
  // writer is spent afterwards, also on failure.
  FileResult<void> commit();

  // The file the commit replaces (a link at the path resolved; for
  // create_in, the folder's path and the name).
  const std::filesystem::path& target() const;
  const std::filesystem::path& temporary_path() const;

 private:
  UserFileWriter() = default;
  struct State;
  std::unique_ptr<State> state_;
};

// Writes `bytes` as the whole new content of `path` through a UserFileWriter.
FileResult<void> write_user_file(const std::filesystem::path& path, std::string_view bytes, UserFileOptions options,
                                 FileOps& ops);

}  // namespace mg
