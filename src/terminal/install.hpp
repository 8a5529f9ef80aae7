#pragma once
// Installing a downloaded mongosh archive into the tools folder.
//
// The archive is unpacked into a fresh staging folder beside the installed
// one ("mongosh.partial-<32 hex digits>"), without its top-level folder. Only
// regular files and folders are written, and only inside the staging folder:
// links of any kind, devices and entries whose path is absolute, names a
// drive or climbs with ".." are skipped, and files are created without
// following links. File modes keep their permission bits (the execute bit
// above all) without set-id bits. Only when bin/mongosh is there, and the
// caller's check of it passed, does the staging folder replace the installed
// folder "mongosh"; on any failure it is deleted and the installed copy
// stays, so discovery never finds a half-installed or broken mongosh.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/file_ops.hpp"

namespace mg::terminal {

enum class ArchiveKind { zip, tgz };

struct ExtractLimits {
  // Bytes over all files, counted by their apparent sizes (what each entry
  // declares, and the farthest offset written, so a sparse entry counts at
  // its full size); a larger archive is refused.
  std::uint64_t max_total = std::uint64_t{4} << 30;
  // Entries of any kind, skipped ones included; more are refused.
  std::uint64_t max_entries = 10000;
};

// Run on the unpacked executable before it replaces the installed copy; a
// failure keeps the installed copy and is the installation's error. The
// copy that failed stays in the tools folder as "mongosh.failed" (replacing
// an earlier one, removed by the next installation), and a `path` in the
// error names its executable there.
using StagedCheck = std::function<Status(const std::filesystem::path& executable)>;

// The entry's path below the archive's top-level folder, or none when the
// entry is skipped: a root or drive, a ".." component, or fewer than two
// components ("." components and empty ones aside). "/" and "\" both
// separate.
std::optional<std::string> strip_archive_root(std::string_view entry_path);

// Unpacks `archive` and installs it; returns <tools>/mongosh/bin/mongosh.
// Errors: "io" (staging folder, archive file, folders and zip files),
// "shell.extract" (unreadable archive or entry, a tar file that cannot be
// written, no bin/mongosh, too many entries or bytes, the replacement), or
// what `check` returned. The archive, the files written and the renames go
// through `files`. Blocks; not cancellable.
Result<std::filesystem::path> extract_mongosh_archive(const std::filesystem::path& tools_dir,
                                                      const std::filesystem::path& archive, ArchiveKind kind,
                                                      FileOps& files, const ExtractLimits& limits = {},
                                                      const StagedCheck& check = {});

}  // namespace mg::terminal
