#pragma once
// mongosh's release feed: the published list of versions and their builds,
// read strictly, and the choice of the build for this machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"

namespace mg::terminal {

struct MetaArchive {
  std::string type;  // "zip", "tgz", ...
  std::string url;
  std::optional<std::string> sha256;
};

struct MetaDownload {
  std::string arch;    // "x86_64", "arm64", ...
  std::string distro;  // "win32", "darwin", "linux", ...
  // Present for builds that need a separately installed OpenSSL.
  std::optional<std::string> shared_openssl;
  std::optional<MetaArchive> archive;
};

struct MetaVersion {
  std::string version;
  std::vector<MetaDownload> downloads;
};

struct Metadata {
  std::vector<MetaVersion> versions;
};

// Reads the feed document. Keys are matched exactly and unknown keys are
// ignored; each record may also be a JSON array of its values in the order
// above. A missing "versions" or "version", a key given twice in one object
// or a value of the wrong type rejects the whole document. Errors: the
// reader's message, naming the place (line and column for syntax errors).
std::expected<Metadata, std::string> parse_metadata(std::string_view bytes);

using VersionTriple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// Exactly three dot-separated parts, each one or more ASCII digits with an
// optional leading "+", within 64 bits. "2.3.1-beta.0" is none.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

struct MongoshBuild {
  std::string version;  // as published
  std::string url;
  std::optional<std::string> sha256;
  bool tgz = false;  // a gzip-compressed tar archive (else zip)
};

// The newest build for `os` ("windows", "macos", "linux") and `arch` (as the
// machine names it; "aarch64" is looked for as "arm64"): versions that are
// no plain triple are skipped; in each version the first download with an
// archive of the sought distro, arch and type, a non-empty url and no
// separate OpenSSL. Equal versions: the later in the feed wins. None when
// nothing fits.
std::optional<MongoshBuild> select_mongosh_build(const Metadata& metadata, std::string_view os, std::string_view arch);

}  // namespace mg::terminal
