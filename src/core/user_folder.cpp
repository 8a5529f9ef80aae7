/*
 * Turns a path into an owned folder descriptor and works on single names relative to it. Opening a
 * path and entering a child both yield a UserFolder that closes its descriptor through the FileOps
 * it was given, which must therefore outlive it. Lookups call fstatat directly, while opening,
 * creating, removing and closing go through FileOps.
 */
#include "core/user_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace mg {
namespace fs = std::filesystem;
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

bool is_plain_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

FileResult<UserFolder> UserFolder::open(const fs::path& path, FileOps& ops) {
  if (path.native().find('\0') != std::string::npos)
    return file_refusal(EINVAL, path, "nulInPath", "the path contains a NUL character");
  // An empty path opens the current folder, but path_ stays empty, so messages show bare entry
  // names.
  const char* name = path.empty() ? "." : path.c_str();
  int fd = ops.open(name, kFolderFlags, 0);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOTDIR) return file_refusal(err, path, "notFolder", path.string() + " is not a folder");
    return file_failure(err, path);
  }
  return UserFolder(fd, path, ops);
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
UserFolder::UserFolder(UserFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), ops_(other.ops_) {}

UserFolder& UserFolder::operator=(UserFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ops_->close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    ops_ = other.ops_;
  }
  return *this;
}

UserFolder::~UserFolder() {
  if (fd_ >= 0) ops_->close(fd_);
}

FileResult<UserFolder> UserFolder::child(std::string_view name) const {
  const fs::path path = path_ / fs::path(std::string(name));
  // Checked before any system call: ".." would leave the folder, and an absolute name makes
  // mkdirat and openat ignore fd_.
  if (!is_plain_entry_name(name))
    return file_refusal(EINVAL, path, "badName", "\"" + std::string(name) + "\" cannot name a folder");
  const std::string entry_name(name);
  // EEXIST says only that something has the name, perhaps a file or link; the open below decides
  // whether it is a folder.
  if (ops_->mkdirat(fd_, entry_name.c_str(), 0777) != 0 && errno != EEXIST) return file_failure(errno, path);
  // O_NOFOLLOW: a link at the name, even one to a folder, is never entered.
  int fd = ops_->openat(fd_, entry_name.c_str(), kFolderFlags | O_NOFOLLOW, 0);
  if (fd < 0) {
    // Saved first, since the lookup in entry() can overwrite errno.
    const int err = errno;
    switch (entry(name)) {
      case Entry::link:
        return file_refusal(ELOOP, path, "folderLink", path.string() + " is a symbolic link, not a folder of its own");
      case Entry::regular:
      case Entry::other:
        // Entry::other includes real folders: one that fails with EACCES keeps that error instead
        // of being called "not a folder".
        if (err == ENOTDIR || err == ELOOP)
          return file_refusal(ENOTDIR, path, "notFolder", path.string() + " is not a folder");
        break;
      case Entry::none:
        break;
    }
    return file_failure(err, path);
  }
  return UserFolder(fd, path, *ops_);
}

UserFolder::Entry UserFolder::entry(std::string_view name) const {
  struct stat st {};
  const std::string entry_name(name);
  // Every failed lookup counts as none, not just a missing entry.
  if (::fstatat(fd_, entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry::none;
  if (S_ISREG(st.st_mode)) return Entry::regular;
  if (S_ISLNK(st.st_mode)) return Entry::link;
  return Entry::other;
}

std::optional<std::uint64_t> UserFolder::file_size(std::string_view name) const {
  struct stat st {};
  const std::string entry_name(name);
  if (::fstatat(fd_, entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

FileResult<void> UserFolder::remove(std::string_view name) const {
  const std::string entry_name(name);
  if (!is_plain_entry_name(name)) {
    return file_refusal(EINVAL, path_ / entry_name, "badName", "\"" + entry_name + "\" cannot name a file");
  }
  // Without AT_REMOVEDIR, unlinkat does not remove folders. ENOENT counts as success, so removing
  // twice is harmless.
  if (ops_->unlinkat(fd_, entry_name.c_str(), 0) != 0 && errno != ENOENT)
    return file_failure(errno, path_ / entry_name);
  return {};
}

}  // namespace mg
