/*
 * Describes archive entries as plain values and has libarchive write them into one file. The
 * helpers fill an ArchiveEntry for one kind each, and build_archive turns the list into headers
 * and data in the order given. Names, targets and modes are handed over as they stand, with no
 * check that they make sense, so the caller decides what the archive claims to hold.
 */
#pragma once
// Builds zip and gzip-compressed tar archives for the installer tests, with
// entries of any kind and name, links and escaping paths included.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mg::terminal::testing {

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink };
  std::string name;
  Kind kind = Kind::file;
  std::string content;
  int mode = 0644;
  // Read for the symlink and hardlink kinds alone; files and folders leave it empty.
  std::string target;  // links
};

inline ArchiveEntry file(std::string name, std::string content, int mode = 0644) {
  return {std::move(name), ArchiveEntry::Kind::file, std::move(content), mode, {}};
}
inline ArchiveEntry folder(std::string name) { return {std::move(name), ArchiveEntry::Kind::folder, {}, 0755, {}}; }
inline ArchiveEntry symlink(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Kind::symlink, {}, 0777, std::move(target)};
}
inline ArchiveEntry hardlink(std::string name, std::string target) {
  return {std::move(name), ArchiveEntry::Kind::hardlink, {}, 0644, std::move(target)};
}

// Writes `entries` to `path` as a zip (tgz false) or a gzip-compressed tar.
inline bool build_archive(const std::filesystem::path& path, bool tgz, const std::vector<ArchiveEntry>& entries) {
  archive* writer = archive_write_new();
  if (tgz) {
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
  } else {
    archive_write_set_format_zip(writer);
  }
  if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) return false;
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A tar header states the length ahead of the data, so the size has to be set before the
        // header is written: content "x" gives 1.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        // A hard link is an entry of regular type that names another entry; the helper leaves its
        // content empty, so no data follows.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
    }
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_write_header(writer, entry);
    if (!e.content.empty()) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and what is still buffered, so its status is the one
  // returned.
  bool ok = archive_write_close(writer) == ARCHIVE_OK;
  archive_write_free(writer);
  return ok;
}

}  // namespace mg::terminal::testing
