#pragma once
// Atomic replacement of a whole file.
//
// The new content goes to a temporary file beside the target (the target's
// name with its last extension replaced by "tmp", or ".tmp" appended when the
// name has none: "vault.bin" is written through "vault.tmp"), is flushed to
// stable storage, and is then renamed over the target; the folder is flushed
// after the rename so the new name survives a crash. A reader therefore sees
// either the old or the new content, never a partial or empty file.
//
// The writer takes no lock: each owner of a file serialises its own writes.
// Two targets in one folder whose names differ only in the extension share a
// temporary name and must not be written at the same time.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace mg {

// The operating-system calls of the writer. Each returns what its POSIX
// namesake returns and sets errno on failure. Tests derive from the system
// implementation and override one call to inject a failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int mkdir(const char* path, mode_t mode);
  // Whether `path` names an existing folder (following links).
  virtual bool is_directory(const char* path);
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
};

// The real calls; shared, stateless, safe from any thread.
FileOps& system_file_ops();

// The temporary file through which `path` is written.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// Replaces the content of `path` with `bytes`. Missing parent folders are
// created (mode 0700, the application's data is private); the file is created
// with mode 0600. Blocks the calling thread for the file operations.
//
// Errors: AppError "other" with the operating system's error text as detail.
// After a failure the target keeps its old content (or stays absent); a
// temporary file may remain and is consumed by the next successful write.
Status atomic_write_file(const std::filesystem::path& path, std::string_view bytes);
Status atomic_write_file(const std::filesystem::path& path, std::string_view bytes, FileOps& ops);

}  // namespace mg
