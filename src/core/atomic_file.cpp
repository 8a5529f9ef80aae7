#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace mg {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

int close_checked(int fd, FileOps& ops) {
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (ops.close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace

// Writes all of `bytes`, resuming after short writes and interruptions.
int write_all_bytes(int fd, std::string_view bytes, FileOps& ops) {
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

// Flushes the folder entry of a renamed file. Some file systems cannot sync a
// folder; that is no failure of the write.
int sync_folder_entry(const std::filesystem::path& dir, FileOps& ops) {
  const char* name = dir.empty() ? "." : dir.c_str();
  int fd = ops.open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int err = 0;
  if (ops.fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
  int close_err = close_checked(fd, ops);
  return err != 0 ? err : close_err;
}

std::string FileError::text() const {
  return reason.empty() ? std::error_code(err, std::generic_category()).message() : reason;
}

namespace {

// A refusal of our own as "io", with its reason's name (and limit) for the
// interface to word.
AppError refusal_error(const FileError& error, std::string detail) {
  AppError out = AppError("io").with_detail(std::move(detail));
  if (!error.reason_key.empty()) out.with_param("reason", std::string(error.reason_key));
  if (error.limit != 0) out.with_param("limit", std::to_string(error.limit));
  return out;
}

}  // namespace

AppError FileError::io() const {
  if (!reason.empty()) {
    return refusal_error(*this, text() + " (" + path.string() + ")").with_param("path", path.string());
  }
  return io_error(std::error_code(err, std::generic_category()), path.string());
}

AppError FileError::io_unplaced() const {
  AppError out =
      reason.empty() ? io_error(std::error_code(err, std::generic_category())) : refusal_error(*this, reason);
  // The interface names the path after the reason it words: "the folder does not exist (/srv/dumps)".
  if (!path.empty()) out.with_param("path", path.string());
  return out;
}

AppError FileError::other() const { return other_error(text()); }

FileResult<void> make_private_folders(const std::filesystem::path& dir, FileOps& ops) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part == prefix.root_path() || part == prefix.root_directory()) continue;
    if (ops.mkdir(prefix.c_str(), kFolderMode) == 0) continue;
    int err = errno;
    if (err != EEXIST) return file_failure(err, prefix);
    if (!ops.is_directory(prefix.c_str())) return file_failure(ENOTDIR, prefix);
  }
  return {};
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  return temp;
}

FileResult<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                       const std::filesystem::path& temp, FileOps& ops) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = make_private_folders(parent, ops); !made) return made;
  }

  int fd = ops.open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return file_failure(errno, temp);
  // A temporary file left by an earlier run may carry a wider mode.
  int err = ops.fchmod(fd, kFileMode) == 0 ? 0 : errno;
  if (err == 0) err = write_all_bytes(fd, bytes, ops);
  // The content must be on disk before the rename makes it the target;
  // otherwise a crash can leave an empty target behind.
  if (err == 0 && ops.fsync(fd) != 0) err = errno;
  int close_err = close_checked(fd, ops);
  if (err == 0) err = close_err;
  if (err != 0) return file_failure(err, temp);

  if (ops.rename(temp.c_str(), path.c_str()) != 0) return file_failure(errno, path);
  if (int sync_err = sync_folder_entry(parent, ops); sync_err != 0) return file_failure(sync_err, parent);
  return {};
}

Status atomic_write_file(const std::filesystem::path& path, std::string_view bytes, FileOps& ops) {
  auto written = write_file_atomically(path, bytes, atomic_temp_path(path), ops);
  if (!written) return fail(written.error().other());
  return {};
}

FileResult<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes, FileOps& ops) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  // It changes nothing for a regular file.
  int fd = ops.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return file_failure(errno, path);
  struct Closer {
    FileOps& ops;
    int fd;
    ~Closer() { ops.close(fd); }
  } closer{ops, fd};

  struct stat st {};
  if (ops.fstat(fd, &st) != 0) return file_failure(errno, path);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return file_failure(EISDIR, path);
    return file_refusal(EINVAL, path, "notFile", "not a regular file");
  }
  auto too_large = [&] {
    return file_refusal(EFBIG, path, "tooLarge",
                        "larger than the " + std::to_string(max_bytes) + " bytes such a file may hold", max_bytes);
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    // One byte past the limit is enough to tell a file that grew after the
    // size check.
    const std::size_t room = max_bytes - bytes.size() + 1;
    ssize_t n = ops.read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return file_failure(errno, path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) return too_large();
  }
  return bytes;
}

}  // namespace mg
