#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mg {

int FileOps::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
bool FileOps::is_directory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileOps::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

AppError os_error(int err) { return other_error(std::error_code(err, std::generic_category()).message()); }

// Creates `dir` and every missing ancestor. An existing folder is fine; an
// existing non-folder in the way is ENOTDIR.
Status create_folder_chain(const std::filesystem::path& dir, FileOps& ops) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part == prefix.root_path() || part == prefix.root_directory()) continue;
    if (ops.mkdir(prefix.c_str(), kFolderMode) == 0) continue;
    int err = errno;
    if (err != EEXIST) return fail(os_error(err));
    if (!ops.is_directory(prefix.c_str())) return fail(os_error(ENOTDIR));
  }
  return {};
}

// Writes all of `bytes`, resuming after short writes and interruptions.
int write_all(int fd, std::string_view bytes, FileOps& ops) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ops.write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

int close_checked(int fd, FileOps& ops) {
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (ops.close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

// Flushes the folder entry of a renamed file. Some file systems cannot sync a
// folder; that is no failure of the write.
int sync_folder(const std::filesystem::path& dir, FileOps& ops) {
  const char* name = dir.empty() ? "." : dir.c_str();
  int fd = ops.open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int err = 0;
  if (ops.fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
  int close_err = close_checked(fd, ops);
  return err != 0 ? err : close_err;
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  return temp;
}

Status atomic_write_file(const std::filesystem::path& path, std::string_view bytes) {
  return atomic_write_file(path, bytes, system_file_ops());
}

Status atomic_write_file(const std::filesystem::path& path, std::string_view bytes, FileOps& ops) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) TRY(create_folder_chain(parent, ops));

  const std::filesystem::path temp = atomic_temp_path(path);
  int fd = ops.open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return fail(os_error(errno));
  // A temporary file left by an earlier run may carry a wider mode.
  int err = ops.fchmod(fd, kFileMode) == 0 ? 0 : errno;
  if (err == 0) err = write_all(fd, bytes, ops);
  // The content must be on disk before the rename makes it the target;
  // otherwise a crash can leave an empty target behind.
  if (err == 0 && ops.fsync(fd) != 0) err = errno;
  int close_err = close_checked(fd, ops);
  if (err == 0) err = close_err;
  if (err != 0) return fail(os_error(err));

  if (ops.rename(temp.c_str(), path.c_str()) != 0) return fail(os_error(errno));
  if (int sync_err = sync_folder(parent, ops); sync_err != 0) return fail(os_error(sync_err));
  return {};
}

}  // namespace mg
