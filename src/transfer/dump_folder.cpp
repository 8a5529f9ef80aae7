/*
 * Prepares the place a dump writes to and marks it while the dump runs. check_dump_folder only
 * looks, so it can run before a job starts; open_dump_folder then makes what is missing and
 * returns the open database folder, through which the mark and the dump's files are created. The
 * mark keeps a pointer to that folder and has to be destroyed before it.
 */
#include "transfer/dump_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "transfer/dump_reader.hpp"

namespace mg::transfer {
namespace {

constexpr std::size_t kDumpBuffer = std::size_t{1024} * 1024;

AppError folder_error(const FileError& error) { return error.io_unplaced(); }

AppError folder_errno_error(int err, const std::filesystem::path& path) {
  return io_error(std::error_code(err, std::generic_category()), path.string());
}

// Makes `dir` and the folders along its path that are missing (mode 0777
// less the umask, as mkdir -p), following links.
Status make_folders(const std::string& dir, FileOps& files) {
  if (files.is_directory(dir.c_str())) return {};
  std::filesystem::path prefix;
  for (const auto& part : std::filesystem::path(dir)) {
    prefix /= part;
    // Iterating an absolute path yields its root first, and a trailing slash yields an empty last
    // part; neither can be made. For "/a/b/" only "/a" and "/a/b" reach mkdir.
    if (part.empty() || part == prefix.root_path() || part == prefix.root_directory()) continue;
    if (files.mkdir(prefix.c_str(), 0777) == 0) continue;
    // errno is copied before another call can overwrite it. EEXIST is not yet a failure: a folder
    // may hold the name already, or another process may just have made it, so the next check looks
    // at what is there.
    const int err = errno;
    if (err != EEXIST) return fail(folder_errno_error(err, prefix));
    if (!files.is_directory(prefix.c_str())) return fail(folder_errno_error(ENOTDIR, prefix));
  }
  return {};
}

}  // namespace

Status check_dump_folder(const std::string& out_dir, FileOps& files) {
  struct stat st {};
  if (files.stat(out_dir.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    return fail(folder_errno_error(err, out_dir));
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail(AppError("io")
                    .with_detail(out_dir + " is not a folder")
                    .with_param("reason", "notFolder")
                    .with_param("path", out_dir));
  }
  return {};
}

Result<UserFolder> open_dump_folder(const std::string& out_dir, const std::string& name, FileOps& files) {
  TRY(make_folders(out_dir, files));
  auto chosen = UserFolder::open(out_dir, files);
  if (!chosen) return fail(folder_error(chosen.error()));
  auto folder = chosen->child(name);
  if (!folder) return fail(folder_error(folder.error()));
  return std::move(*folder);
}

Result<UnfinishedMark> UnfinishedMark::place(const UserFolder& folder, Scope scope) {
  // Whatever is under the mark's name (a link too) counts as the mark of an
  // earlier dump that did not finish.
  const bool marked_before = folder.entry(kUnfinishedDumpMark) != UserFolder::Entry::none;
  FileWriter mark =
      TRY(FileWriter::create_in(folder, kUnfinishedDumpMark, Compression::none, std::size_t{4096}, folder.ops()));
  TRY(
      mark.write("This dump did not finish: collections may be missing, and a collection's files may come from an "
                 "earlier dump. The file is removed when a dump of the whole database finishes here.\n"));
  TRY(mark.commit());
  // marked_before had to be read before the write above, which puts a file under that name in any
  // case.
  return UnfinishedMark(folder, scope == Scope::one_collection && !marked_before);
}

// The moved-from object gives up the removal, so that its destructor does not delete the mark
// while the new owner still needs it.
UnfinishedMark::UnfinishedMark(UnfinishedMark&& other) noexcept
    : folder_(other.folder_), remove_at_end_(std::exchange(other.remove_at_end_, false)) {}

UnfinishedMark::~UnfinishedMark() {
  // A mark that cannot be removed only says, wrongly, that a dump stopped:
  // the dump's own result stands.
  if (remove_at_end_) (void)folder_->remove(kUnfinishedDumpMark);
}

// Only sets the flag; the file goes when the destructor runs.
void UnfinishedMark::finished() { remove_at_end_ = true; }

Result<FileWriter> open_dump_writer(const UserFolder& folder, const std::string& name, bool gzip) {
  return FileWriter::create_in(folder, name, gzip ? Compression::gzip : Compression::none, kDumpBuffer, folder.ops());
}

}  // namespace mg::transfer
