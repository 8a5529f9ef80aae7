#pragma once
// File calls that record themselves and fail the chosen one, for the tests
// that show a failed write loses nothing.

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/file_ops.hpp"

namespace mg::testing {

// Records every call and fails the chosen one with the chosen errno.
class FaultyOps : public FileOps {
 public:
  // "open", "read", "write", "fchmod", "fsync", "close", "rename", "fsync-dir", "mkdir", "stat", "list"
  std::string fail_at;
  int fail_errno = EIO;
  std::vector<std::string> calls;
  int file_fd = -1;
  int dir_fd = -1;

  int mkdir(const char* path, mode_t mode) override {
    calls.push_back("mkdir");
    if (fail_at == "mkdir") return fault();
    return FileOps::mkdir(path, mode);
  }
  int stat(const char* path, struct stat* out) override {
    calls.push_back("stat");
    if (fail_at == "stat") return fault();
    return FileOps::stat(path, out);
  }
  int list_directory(const char* path, std::vector<std::string>& names) override {
    calls.push_back("list");
    if (fail_at == "list") return fault();
    return FileOps::list_directory(path, names);
  }
  int open(const char* path, int flags, mode_t mode) override {
    bool dir = (flags & O_DIRECTORY) != 0;
    calls.push_back(dir ? "open-dir" : "open");
    if (!dir && fail_at == "open") return fault();
    int fd = FileOps::open(path, flags, mode);
    (dir ? dir_fd : file_fd) = fd;
    return fd;
  }
  ssize_t read(int fd, void* data, size_t size) override {
    calls.push_back("read");
    if (fail_at == "read") return fault();
    return FileOps::read(fd, data, size);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    calls.push_back("write");
    if (fail_at == "write") return fault();
    // Short writes: the writer must resume where the last one stopped.
    return FileOps::write(fd, data, size > 3 ? 3 : size);
  }
  int fchmod(int fd, mode_t mode) override {
    calls.push_back("fchmod");
    if (fail_at == "fchmod") return fault();
    return FileOps::fchmod(fd, mode);
  }
  int unlink(const char* path) override {
    calls.push_back("unlink");
    return FileOps::unlink(path);
  }
  int fsync(int fd) override {
    bool dir = fd == dir_fd;
    calls.push_back(dir ? "fsync-dir" : "fsync");
    if (fail_at == (dir ? "fsync-dir" : "fsync")) return fault();
    return FileOps::fsync(fd);
  }
  int close(int fd) override {
    calls.push_back("close");
    int r = FileOps::close(fd);
    if (fail_at == "close" && fd != dir_fd) return fault();
    return r;
  }
  int rename(const char* from, const char* to) override {
    calls.push_back("rename");
    if (fail_at == "rename") return fault();
    return FileOps::rename(from, to);
  }
  // The calls relative to an open folder count as their namesakes.
  int openat(int dir, const char* name, int flags, mode_t mode) override {
    calls.push_back("open");
    if (fail_at == "open") return fault();
    return file_fd = FileOps::openat(dir, name, flags, mode);
  }
  int renameat(int from_dir, const char* from, int to_dir, const char* to) override {
    calls.push_back("rename");
    if (fail_at == "rename") return fault();
    return FileOps::renameat(from_dir, from, to_dir, to);
  }
  int unlinkat(int dir, const char* name, int flags) override {
    calls.push_back("unlink");
    return FileOps::unlinkat(dir, name, flags);
  }

 private:
  int fault() {
    errno = fail_errno;
    return -1;
  }
};

}  // namespace mg::testing
