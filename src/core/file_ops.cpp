/*
 * Passes file calls straight to the operating system, adding logic only for the folder test and
 * the listing. Nothing is retried, so short reads and writes and interrupted calls reach the
 * caller as they happen.
 */
#include "core/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace mg {

// The leading `::` picks the system function; without it the member would call itself.
int FileOps::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
bool FileOps::is_directory(const char* path) {
  struct stat st {};
  // Any failure of stat, a missing path or a denied one, counts as false.
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
int FileOps::stat(const char* path, struct stat* out) { return ::stat(path, out); }
int FileOps::list_directory(const char* path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return -1;
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on error, so errno must be zero before each call to
    // tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = -1;
      break;
    }
    const std::string_view name = entry->d_name;
    // The view points into storage the next readdir may overwrite, so the name is copied here.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // closedir may change errno, which would hide why readdir failed.
  const int saved = errno;
  ::closedir(dir);
  errno = saved;
  return result;
}
// The system ignores `mode` unless `flags` ask for a file to be created.
int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileOps::fstat(int fd, struct stat* out) { return ::fstat(fd, out); }
ssize_t FileOps::read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
ssize_t FileOps::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileOps::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::unlink(const char* path) { return ::unlink(path); }
int FileOps::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileOps::mkdirat(int dir, const char* name, mode_t mode) { return ::mkdirat(dir, name, mode); }
int FileOps::openat(int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); }
int FileOps::renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}
int FileOps::unlinkat(int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); }

FileOps& system_file_ops() {
  // Built on the first call, which the language makes thread-safe.
  static FileOps ops;
  return ops;
}

}  // namespace mg
