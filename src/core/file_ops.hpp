#pragma once
// FileOps: the operating-system file calls of the program's own files (the
// atomic writer, the private-folder maker and the bounded reader in core)
// and of the writer of files the user chose.
//
// Each call returns what its POSIX namesake returns and sets errno on
// failure. The system implementation is stateless and safe from any thread;
// tests derive from it and override one call to inject a failure, so that a
// failed write is shown to lose nothing.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mg {

class FileOps {
 public:
  FileOps() = default;
  FileOps(const FileOps&) = default;
  FileOps& operator=(const FileOps&) = default;
  virtual ~FileOps() = default;

  virtual int mkdir(const char* path, mode_t mode);
  // Whether `path` names an existing folder (following links).
  virtual bool is_directory(const char* path);
  virtual int stat(const char* path, struct stat* out);
  // The names in folder `path` (without "." and ".."), in the order the
  // system gives them, appended to `names`: 0, or -1 with errno set when the
  // folder cannot be opened or read (the names read before a failure stay).
  virtual int list_directory(const char* path, std::vector<std::string>& names);
  virtual int open(const char* path, int flags, mode_t mode);
  virtual int fstat(int fd, struct stat* out);
  virtual ssize_t read(int fd, void* data, std::size_t size);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int fchown(int fd, uid_t owner, gid_t group);
  // The same calls relative to an open folder, for files created inside a
  // folder held open (core/user_folder.hpp).
  virtual int mkdirat(int dir, const char* name, mode_t mode);
  virtual int openat(int dir, const char* name, int flags, mode_t mode);
  virtual int renameat(int from_dir, const char* from, int to_dir, const char* to);
  virtual int unlinkat(int dir, const char* name, int flags);
};

// The real calls.
FileOps& system_file_ops();

}  // namespace mg
