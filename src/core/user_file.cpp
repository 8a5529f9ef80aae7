#include "core/user_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "core/user_folder.hpp"
#include "core/uuid.hpp"

namespace mg {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinkHops = 40;
// The longest file name most file systems accept.
constexpr std::size_t kMaxName = 255;
constexpr std::string_view kTempSuffix = ".partial";

// "." + name + "." + 32 random hex digits + ".partial"; the name is cut so
// the whole stays within a file name's length.
std::string temporary_file_name(const std::string& name) {
  std::string id = uuid_v4();
  std::erase(id, '-');
  const std::size_t keep = std::min(name.size(), kMaxName - (id.size() + 2 + kTempSuffix.size()));
  return "." + name.substr(0, keep) + "." + id + std::string(kTempSuffix);
}

// The temporary file of `target`, in the target's folder.
fs::path temporary_name(const fs::path& target) {
  std::string temp = temporary_file_name(target.filename().string());
  return target.has_parent_path() ? target.parent_path() / temp : fs::path(temp);
}

// A FIFO, a device, a socket or a folder: never replaced by a write.
bool is_other_kind(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode); }

// Something other than a regular file at `target`: a folder (EISDIR) or a
// FIFO, device or socket.
std::unexpected<FileError> not_a_file(int err, const fs::path& target,
                                      std::string_view what = "is not a regular file") {
  std::string text = target.string() + " " + std::string(what);
  if (err == EISDIR) return file_refusal(err, target, "isFolder", std::move(text));
  return file_refusal(err, target, "notFile", std::move(text));
}

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

}  // namespace

FileResult<fs::path> user_file_target(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos)
    return file_refusal(EINVAL, path, "nulInPath", "the path contains a NUL character");
  if (path.empty() || !path.has_filename()) return file_refusal(EISDIR, path, "noFileName", "the path names no file");
  std::error_code ec;
  fs::path target = path;
  auto status = fs::symlink_status(target, ec);
  // A link is written through: the file it names (also one that does not
  // exist yet) is the one replaced.
  for (int hops = 0; !ec && fs::is_symlink(status); ++hops) {
    if (hops == kMaxLinkHops) return file_failure(ELOOP, path);
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return file_failure(ec.value(), target);
    target = next.is_absolute() ? next : target.parent_path() / next;
    if (!target.has_filename()) return not_a_file(EISDIR, target);
    status = fs::symlink_status(target, ec);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return file_failure(ec.value(), target);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return not_a_file(fs::is_directory(status) ? EISDIR : EINVAL, target);
  }
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(parent, ec)) {
    return file_refusal(ENOENT, parent, "folderMissing", "the folder " + parent.string() + " does not exist");
  }
  return target;
}

struct UserFileWriter::State {
  FileOps* ops = nullptr;
  // The path replaced on commit (for messages only when `dir` is open).
  fs::path target;
  // A writer inside a UserFolder: its own copy of the folder's descriptor,
  // and the entry name replaced on commit; `temp` is then a name in `dir`.
  int dir = -1;
  std::string name;
  fs::path temp;
  int fd = -1;
  bool sync = false;
  // The permission bits to give the file before it replaces the target
  // (those of the file it replaces); none for a new file, which was
  // created with its final mode.
  std::optional<mode_t> keep_mode;
  // The owner and group of the file replaced, when they differ from those
  // the new file got (a file of another user replaced by root).
  std::optional<std::pair<uid_t, gid_t>> keep_owner;
  bool finished = false;
  bool broken = false;
  bool committed = false;

  ~State() {
    if (fd >= 0) ops->close(fd);
    remove_temp();
    if (dir >= 0) ::close(dir);
  }

  void remove_temp() {
    if (committed || temp.empty()) return;
    if (dir >= 0) {
      ops->unlinkat(dir, temp.c_str(), 0);
    } else {
      ops->unlink(temp.c_str());
    }
  }

  // Records a failure of the system: the writer is spent.
  std::unexpected<FileError> broke(int err) {
    spend();
    return file_failure(err, target);
  }

  // The writer is spent, its temporary file removed.
  void spend() {
    broken = true;
    if (fd >= 0) ops->close(fd);
    fd = -1;
    remove_temp();
    temp.clear();
  }

  // What is at the target now, links not followed; false when nothing is.
  bool target_status(struct stat& st) const {
    if (dir >= 0) return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return ::lstat(target.c_str(), &st) == 0;
  }

  // Takes the mode and the owner of the file the commit replaces.
  void keep_from(const struct stat& existing) {
    keep_mode = existing.st_mode & 0777;
    struct stat mine {};
    if (fd >= 0 && ::fstat(fd, &mine) == 0 && (mine.st_uid != existing.st_uid || mine.st_gid != existing.st_gid)) {
      keep_owner.emplace(existing.st_uid, existing.st_gid);
    }
  }
};

FileResult<UserFileWriter> UserFileWriter::create(const fs::path& path, UserFileOptions options, FileOps& ops) {
  fs::path target = TRY(user_file_target(path));
  UserFileWriter writer;
  writer.state_ = std::make_unique<State>();
  State& s = *writer.state_;
  s.ops = &ops;
  s.target = target;
  s.sync = options.sync;
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // A file that replaces another is private while it is written and gets
  // the old file's mode (and owner) at the end; a new file is created with
  // its final mode (the umask applies).
  const mode_t create_mode = replaces ? mode_t{0600} : (options.new_file_mode & 0777);
  const fs::path temp = temporary_name(target);
  // O_EXCL and O_NOFOLLOW: a name that exists, a link included, is never
  // opened, so no file of the user's is ever written or truncated.
  s.fd = ops.open(temp.c_str(), kCreateFlags, create_mode);
  if (s.fd < 0) return file_failure(errno, target);
  s.temp = temp;
  if (replaces) s.keep_from(existing);
  return writer;
}

FileResult<UserFileWriter> UserFileWriter::create_in(const UserFolder& folder, std::string_view name,
                                                     UserFileOptions options, FileOps& ops) {
  const fs::path target = folder.path() / fs::path(std::string(name));
  if (!is_plain_entry_name(name))
    return file_refusal(EINVAL, target, "badName", "\"" + std::string(name) + "\" cannot name a file");
  UserFileWriter writer;
  writer.state_ = std::make_unique<State>();
  State& s = *writer.state_;
  s.ops = &ops;
  s.target = target;
  s.name = std::string(name);
  s.sync = options.sync;
  s.dir = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (s.dir < 0) return file_failure(errno, target);
  struct stat existing {};
  const bool exists = s.target_status(existing);
  if (exists && is_other_kind(existing)) {
    return not_a_file(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL, target);
  }
  // A link at the name is replaced itself: what it names is never opened.
  const bool replaces = exists && S_ISREG(existing.st_mode);
  const std::string temp = temporary_file_name(s.name);
  const mode_t create_mode = replaces ? mode_t{0600} : (options.new_file_mode & 0777);
  s.fd = ops.openat(s.dir, temp.c_str(), kCreateFlags, create_mode);
  if (s.fd < 0) return file_failure(errno, target);
  s.temp = temp;
  if (replaces) s.keep_from(existing);
  return writer;
}

UserFileWriter::UserFileWriter(UserFileWriter&&) noexcept = default;
UserFileWriter& UserFileWriter::operator=(UserFileWriter&&) noexcept = default;
UserFileWriter::~UserFileWriter() = default;

FileResult<void> UserFileWriter::write(std::string_view bytes) {
  State& s = *state_;
  if (s.broken || s.fd < 0) return file_refusal(EBADF, s.target, "writeBroken", "the file can no longer be written");
  if (int err = write_all_bytes(s.fd, bytes, *s.ops); err != 0) return s.broke(err);
  return {};
}

FileResult<void> UserFileWriter::finish() {
  State& s = *state_;
  if (s.finished) return {};
  if (s.broken || s.fd < 0) return file_refusal(EBADF, s.target, "unfinished", "the file could not be finished");
  // Only root may give a file to another user; anyone else keeps the file
  // as their own, as a copy they made would be.
  if (s.keep_owner && s.ops->fchown(s.fd, s.keep_owner->first, s.keep_owner->second) != 0 && errno != EPERM &&
      errno != ENOTSUP) {
    return s.broke(errno);
  }
  // A file system without permission bits (FAT) has no mode to keep.
  if (s.keep_mode && s.ops->fchmod(s.fd, *s.keep_mode) != 0 && errno != EPERM && errno != ENOTSUP) {
    return s.broke(errno);
  }
  if (s.sync && s.ops->fsync(s.fd) != 0) return s.broke(errno);
  const int fd = s.fd;
  s.fd = -1;
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (s.ops->close(fd) != 0 && errno != EINTR) return s.broke(errno);
  s.finished = true;
  return {};
}

FileResult<void> UserFileWriter::commit() {
  State& s = *state_;
  if (s.committed) return file_refusal(EINVAL, s.target, "committed", "the file was already committed");
  if (auto done = finish(); !done) return done;
  // Something put at the target while the file was written (a FIFO, a
  // folder) is left alone, as it would have been refused at the start.
  struct stat now {};
  if (s.target_status(now) && is_other_kind(now)) {
    s.spend();
    return not_a_file(S_ISDIR(now.st_mode) ? EISDIR : EINVAL, s.target, "is no longer a regular file");
  }
  const int moved = s.dir >= 0 ? s.ops->renameat(s.dir, s.temp.c_str(), s.dir, s.name.c_str())
                               : s.ops->rename(s.temp.c_str(), s.target.c_str());
  if (moved != 0) return s.broke(errno);
  s.committed = true;
  if (s.sync) {
    if (s.dir >= 0) {
      if (s.ops->fsync(s.dir) != 0 && errno != EINVAL && errno != ENOTSUP) return file_failure(errno, s.target);
    } else if (int err = sync_folder_entry(s.target.parent_path(), *s.ops); err != 0) {
      return file_failure(err, s.target);
    }
  }
  return {};
}

const fs::path& UserFileWriter::target() const { return state_->target; }
const fs::path& UserFileWriter::temporary_path() const { return state_->temp; }

FileResult<void> write_user_file(const fs::path& path, std::string_view bytes, UserFileOptions options, FileOps& ops) {
  UserFileWriter writer = TRY(UserFileWriter::create(path, options, ops));
  if (auto written = writer.write(bytes); !written) return written;
  return writer.commit();
}

}  // namespace mg
