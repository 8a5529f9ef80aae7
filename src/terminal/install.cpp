#include "terminal/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "core/system_text.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "platform/unique_fd.hpp"
#include "terminal/discovery.hpp"

namespace mg::terminal {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInstallReadBuffer = 8192;

AppError io_failure(int error, const fs::path& path) {
  return AppError("io").with_detail(path.string() + ": " + system_text(error));
}
AppError io_failure(const std::error_code& ec, const fs::path& path) {
  return AppError("io").with_detail(path.string() + ": " + ec.message());
}
AppError extract_failure(std::string detail) { return AppError("shell.extract").with_detail(std::move(detail)); }
AppError too_large() { return extract_failure("the archive unpacks to more than the allowed size"); }

std::string archive_text(archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? text : "unreadable archive";
}

std::string uuid_simple() {
  std::string id = uuid_v4();
  std::erase(id, '-');
  return id;
}

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// Deletes the staging folder unless the installation took it over.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  ~StagingGuard() {
    if (armed_) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  void release() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// rename(2) through `files`, its failure as an error code.
std::error_code rename_path(FileOps& files, const fs::path& from, const fs::path& to) {
  if (files.rename(from.c_str(), to.c_str()) == 0) return {};
  return {errno, std::generic_category()};
}

// Where a copy that failed its check is kept.
constexpr const char* kFailedCopy = "mongosh.failed";

// A copy that fails its check is kept for the user to look at, so that the
// error names an executable that exists: one such copy at most (a later
// failure replaces it, a later installation removes it). When it cannot be
// kept, the staging folder goes as on any failure and the error names the
// tools folder.
AppError keep_failed_copy(FileOps& files, const fs::path& tools_dir, const fs::path& staging, StagingGuard& guard,
                          AppError error) {
  const fs::path kept = tools_dir / kFailedCopy;
  std::error_code ec;
  fs::remove_all(kept, ec);
  if (!ec) ec = rename_path(files, staging, kept);
  const fs::path named = ec ? tools_dir : kept / "bin" / kMongoshExe;
  if (!ec) guard.release();
  if (error.params().contains("path")) error.with_param("path", repaired_utf8(named.string()));
  // The check ran the copy under its staging name, which its messages (a
  // failed start, the program's own errors) may repeat: they name the folder
  // as it now is.
  if (const auto& detail = error.detail(); detail && !staging.empty()) {
    const std::string from = staging.string();
    const std::string to = ec ? tools_dir.string() : kept.string();
    std::string text = *detail;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    error.with_detail(repaired_utf8(text));
  }
  return error;
}

// Writes the current entry's data into `target`. A file's write failure is
// "io" in a zip and "shell.extract" in a tar, as each reader reports it.
Status write_entry(FileOps& files, archive* reader, const fs::path& target, mode_t mode, ArchiveKind kind,
                   std::uint64_t& total, const ExtractLimits& limits) {
  std::uint64_t written = 0;
  auto write_failure = [&](int error) {
    return kind == ArchiveKind::zip ? io_failure(error, target)
                                    : extract_failure(target.string() + ": " + system_text(error));
  };
  // Never through a link: the staging folder holds none, and O_NOFOLLOW
  // refuses one at the last component all the same.
  platform::UniqueFd fd(files.open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(write_failure(errno));
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(extract_failure(archive_text(reader)));
    // Apparent bytes: a block far beyond the data read so far (a sparse
    // entry) counts up to its end.
    const std::uint64_t end = static_cast<std::uint64_t>(offset < 0 ? 0 : offset) + size;
    if (end > written) {
      total += end - written;
      written = end;
    }
    if (total > limits.max_total) return fail(too_large());
    const char* data = static_cast<const char*>(block);
    while (size > 0) {
      ssize_t n = ::pwrite(fd.get(), data, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(write_failure(errno));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
  }
  // The permission bits, execute included; never set-id or sticky bits.
  if (files.fchmod(fd.get(), (mode & 0755) | 0600) != 0) return fail(write_failure(errno));
  return {};
}

bool ends_with_separator(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

Status unpack(FileOps& files, archive* reader, const fs::path& staging, ArchiveKind kind, const ExtractLimits& limits) {
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(extract_failure(archive_text(reader)));
    if (++entries > limits.max_entries) return fail(extract_failure("the archive holds too many entries"));
    // The declared size is refused before anything is written.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_total - std::min(total, limits.max_total)) {
      return fail(too_large());
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) return fail(extract_failure("an entry without a readable path"));
    // Links (symbolic or hard), devices and pipes are never made.
    auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) continue;
    bool folder = type == AE_IFDIR || (kind == ArchiveKind::zip && type == AE_IFREG && ends_with_separator(name));
    if (!folder && type != AE_IFREG) continue;
    auto relative = strip_archive_root(name);
    if (!relative) continue;
    fs::path target = staging / *relative;
    std::error_code ec;
    if (folder) {
      fs::create_directories(target, ec);
      if (ec) return fail(io_failure(ec, target));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_failure(ec, target.parent_path()));
    TRY(write_entry(files, reader, target, archive_entry_perm(entry), kind, total, limits));
  }
  return {};
}

}  // namespace

std::optional<std::string> strip_archive_root(std::string_view entry_path) {
  if (!entry_path.empty() && (entry_path.front() == '/' || entry_path.front() == '\\')) return std::nullopt;
  std::vector<std::string_view> parts;
  bool first = true;
  while (true) {
    auto sep = entry_path.find_first_of("/\\");
    auto part = entry_path.substr(0, sep);
    if (first && part.size() >= 2 && part[1] == ':') return std::nullopt;  // a drive
    first = false;
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (sep == std::string_view::npos) break;
    entry_path.remove_prefix(sep + 1);
  }
  if (parts.size() < 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) out += '/';
    out += parts[i];
  }
  return out;
}

Result<fs::path> extract_mongosh_archive(const fs::path& tools_dir, const fs::path& archive_file, ArchiveKind kind,
                                         FileOps& files, const ExtractLimits& limits, const StagedCheck& check) {
  fs::path staging = tools_dir / ("mongosh.partial-" + uuid_simple());
  StagingGuard guard(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(io_failure(ec, staging));

  platform::UniqueFd fd(files.open(archive_file.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) return fail(io_failure(errno, archive_file));
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return fail(extract_failure("the archive reader could not be made"));
  if (kind == ArchiveKind::zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  if (archive_read_open_fd(reader.get(), fd.get(), kInstallReadBuffer) != ARCHIVE_OK) {
    return fail(extract_failure(archive_text(reader.get())));
  }
  TRY(unpack(files, reader.get(), staging, kind, limits));
  reader.reset();

  if (!fs::exists(staging / "bin" / kMongoshExe, ec)) {
    // Appended in place: GCC 12 reports a false out-of-bounds copy for
    // `string + literal` moved into the error here.
    std::string missing(kMongoshExe);
    missing += " not found in the archive";
    return fail(extract_failure(missing));
  }
  if (check) {
    if (auto checked = check(staging / "bin" / kMongoshExe); !checked) {
      return fail(keep_failed_copy(files, tools_dir, staging, guard, std::move(checked).error()));
    }
  }
  fs::path installed = tools_dir / "mongosh";
  fs::remove_all(installed, ec);
  if (ec) return fail(extract_failure(ec.message()));
  ec = rename_path(files, staging, installed);
  if (ec) return fail(extract_failure(ec.message()));
  guard.release();
  fs::remove_all(tools_dir / kFailedCopy, ec);
  return downloaded_mongosh_path(tools_dir);
}

}  // namespace mg::terminal
