#pragma once
// The program's own files: atomic replacement of a whole file, the private
// folders they live in, and the one bounded reader.
//
// Atomic replacement: the new content goes to a temporary file beside the
// target (by default the target's name with its last extension replaced by
// "tmp", or ".tmp" appended when the name has none: "vault.bin" is written
// through "vault.tmp"), is flushed to stable storage, and is then renamed
// over the target; the folder is flushed after the rename so the new name
// survives a crash. A reader therefore sees either the old or the new
// content, never a partial or empty file.
//
// Nothing here takes a lock: each owner of a file serialises its own writes.
// Two targets in one folder whose names differ only in the extension share a
// default temporary name and must not be written at the same time.
//
// Every call blocks the calling thread for its file operations and goes
// through the FileOps it is given: the program's Env's (platform::Env), or a
// test's, which injects failures. There is no default, so that no caller
// forgets the Env's.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/error_codes.hpp"
#include "core/file_ops.hpp"

namespace mg {

// A failed file operation: the operating system's error number and the path
// it concerned. Each caller turns it into its own error code.
struct FileError {
  int err = 0;
  std::filesystem::path path;
  // Set for refusals of our own (a file that is not a regular file, or is
  // larger than its limit); the system's text for `err` otherwise.
  std::string reason;
  // The refusal's name among kIoReasons, which the interface words in its
  // language; empty for a failure of the system.
  std::string_view reason_key;
  // The byte limit a "tooLarge" refusal names; 0 for none.
  std::uint64_t limit = 0;

  // The explanation: `reason`, or the system's text for `err`.
  std::string text() const;
  // "io" with "<text> (<path>)" as detail, naming its reason and path as
  // parameters (and a refusal's limit).
  AppError io() const;
  // "io" with the text alone as detail, naming its reason and path as
  // parameters (and a refusal's limit).
  AppError io_unplaced() const;
  // "other" with the text as detail.
  AppError other() const;
};
template <class T>
using FileResult = std::expected<T, FileError>;

// A failed FileResult: the system's `err` about `path`.
inline std::unexpected<FileError> file_failure(int err, std::filesystem::path path) {
  return std::unexpected(FileError{err, std::move(path), {}, {}, 0});
}

// A refusal of our own about `path`: its reason's name and its English text.
inline std::unexpected<FileError> file_refusal(int err, std::filesystem::path path, IoReason key, std::string text,
                                               std::uint64_t limit = 0) {
  return std::unexpected(FileError{err, std::move(path), std::move(text), key.name, limit});
}

// Creates `dir` and every missing ancestor with mode 0700 (the application's
// data is private); existing folders are left as they are. A non-folder in
// the way fails with ENOTDIR.
FileResult<void> make_private_folders(const std::filesystem::path& dir, FileOps& ops);

// The default temporary file through which `path` is written.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// Replaces the content of `path` with `bytes` through the temporary file
// `temp` (in the same folder). Missing parent folders are created as by
// make_private_folders; the file is created with mode 0600, whatever the
// mode of a temporary file left by an earlier run. After a failure the
// target keeps its old content (or stays absent); a temporary file may
// remain and is consumed by the next successful write.
FileResult<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                       const std::filesystem::path& temp, FileOps& ops);

// The same through the default temporary file, for callers whose error is
// AppError "other" with the operating system's text as detail.
Status atomic_write_file(const std::filesystem::path& path, std::string_view bytes, FileOps& ops);

// Building blocks shared with the writer of user-chosen files. Each returns
// 0 or the errno of the failure.
// Writes all of `bytes` to `fd`, resuming after short writes and
// interruptions.
int write_all_bytes(int fd, std::string_view bytes, FileOps& ops);
// Flushes the entries of folder `dir` ("" is the working folder) after a
// rename; a file system that cannot sync a folder is no failure.
int sync_folder_entry(const std::filesystem::path& dir, FileOps& ops);

// The whole content of the regular file `path`, at most `max_bytes` long.
// The file is opened without blocking and without following into anything
// but a regular file: a FIFO, a device (/dev/zero), a socket or a folder is
// refused before a byte is read, so no call hangs or grows without bound.
// Each caller passes the limit that fits its kind of file.
// Errors: the open's errno (ENOENT for a missing file), EINVAL for a file
// that is not a regular file, EFBIG for one over the limit, a read error.
FileResult<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes, FileOps& ops);

}  // namespace mg
