#include "terminal/release_feed.hpp"

#include <charconv>

#include "core/json_read.hpp"

namespace mg::terminal {
namespace {

using Json = mg::Json;

// A field's value in an object record (by key) or an array record (by
// position); null pointer when missing.
struct Record {
  const Json& value;
  std::string_view name;

  const Json* field(std::string_view key, std::size_t position) const {
    if (value.is_array()) return position < value.size() ? &value[position] : nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  }
};

std::string type_name_of(const Json& v) { return v.type_name(); }

std::expected<Record, std::string> record(const Json& value, std::string_view name, std::size_t fields) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected("invalid type: " + type_name_of(value) + ", expected struct " + std::string(name));
  }
  if (value.is_array() && value.size() > fields) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(name) +
                           " with " + std::to_string(fields) + " elements");
  }
  return Record{value, name};
}

// A text that may be missing (then empty) but not null.
std::expected<std::string, std::string> text_field(const Record& r, std::string_view key, std::size_t position,
                                                   bool required) {
  const Json* v = r.field(key, position);
  if (v == nullptr) {
    if (required) return std::unexpected("missing field `" + std::string(key) + "` in " + std::string(r.name));
    return std::string();
  }
  if (!v->is_string()) {
    return std::unexpected("invalid type: " + type_name_of(*v) + ", expected a string for `" + std::string(key) +
                           "` in " + std::string(r.name));
  }
  return v->get<std::string>();
}

// A text that may be missing or null (then none).
std::expected<std::optional<std::string>, std::string> optional_text_field(const Record& r, std::string_view key,
                                                                           std::size_t position) {
  const Json* v = r.field(key, position);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    return std::unexpected("invalid type: " + type_name_of(*v) + ", expected a string for `" + std::string(key) +
                           "` in " + std::string(r.name));
  }
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<const Json*, std::string> array_field(const Record& r, std::string_view key, std::size_t position,
                                                    bool required) {
  const Json* v = r.field(key, position);
  if (v == nullptr) {
    if (required) return std::unexpected("missing field `" + std::string(key) + "` in " + std::string(r.name));
    return nullptr;
  }
  if (!v->is_array()) {
    return std::unexpected("invalid type: " + type_name_of(*v) + ", expected a sequence for `" + std::string(key) +
                           "` in " + std::string(r.name));
  }
  return v;
}

// `var` names the variable the macro declares, so it cannot be parenthesized.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FEED_TRY(var, expr)                                                   \
  auto var##_result = (expr);                                                 \
  if (!var##_result) return std::unexpected(std::move(var##_result).error()); \
  auto var = std::move(*var##_result)
// NOLINTEND(bugprone-macro-parentheses)

std::expected<MetaArchive, std::string> read_archive(const Json& value) {
  FEED_TRY(r, record(value, "MetaArchive", 3));
  MetaArchive a;
  FEED_TRY(type, text_field(r, "type", 0, false));
  FEED_TRY(url, text_field(r, "url", 1, false));
  FEED_TRY(sha, optional_text_field(r, "sha256", 2));
  a.type = std::move(type);
  a.url = std::move(url);
  a.sha256 = std::move(sha);
  return a;
}

std::expected<MetaDownload, std::string> read_download(const Json& value) {
  FEED_TRY(r, record(value, "MetaDownload", 4));
  MetaDownload d;
  FEED_TRY(arch, text_field(r, "arch", 0, false));
  FEED_TRY(distro, text_field(r, "distro", 1, false));
  FEED_TRY(shared, optional_text_field(r, "sharedOpenssl", 2));
  d.arch = std::move(arch);
  d.distro = std::move(distro);
  d.shared_openssl = std::move(shared);
  const Json* archive = r.field("archive", 3);
  if (archive != nullptr && !archive->is_null()) {
    FEED_TRY(a, read_archive(*archive));
    d.archive = std::move(a);
  }
  return d;
}

std::expected<MetaVersion, std::string> read_version(const Json& value) {
  FEED_TRY(r, record(value, "MetaVersion", 2));
  MetaVersion v;
  FEED_TRY(version, text_field(r, "version", 0, true));
  v.version = std::move(version);
  FEED_TRY(downloads, array_field(r, "downloads", 1, false));
  if (downloads != nullptr) {
    for (const auto& item : *downloads) {
      FEED_TRY(d, read_download(item));
      v.downloads.push_back(std::move(d));
    }
  }
  return v;
}

#undef FEED_TRY

}  // namespace

std::expected<Metadata, std::string> parse_metadata(std::string_view bytes) {
  auto parsed = parse_json_unique_keys(bytes);
  if (!parsed) return std::unexpected(parsed.error().detail().value_or(parsed.error().code()));
  const Json& root = *parsed;
  auto r = record(root, "Metadata", 1);
  if (!r) return std::unexpected(r.error());
  auto versions = array_field(*r, "versions", 0, true);
  if (!versions) return std::unexpected(versions.error());
  Metadata metadata;
  for (const auto& item : **versions) {
    auto version = read_version(item);
    if (!version) return std::unexpected(version.error());
    metadata.versions.push_back(std::move(*version));
  }
  return metadata;
}

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto part = text.substr(0, dot);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::optional<MongoshBuild> select_mongosh_build(const Metadata& metadata, std::string_view os, std::string_view arch) {
  std::string sought_arch = arch == "aarch64" ? std::string("arm64") : std::string(arch);
  std::string_view distro;
  std::string_view type;
  bool tgz = false;
  if (os == "windows") {
    distro = "win32";
    sought_arch = "x86_64";
    type = "zip";
  } else if (os == "macos") {
    distro = "darwin";
    type = "zip";
  } else if (os == "linux") {
    distro = "linux";
    type = "tgz";
    tgz = true;
  } else {
    return std::nullopt;
  }

  const MetaVersion* best_version = nullptr;
  const MetaDownload* best_download = nullptr;
  VersionTriple best{};
  for (const auto& version : metadata.versions) {
    auto triple = parse_version_triple(version.version);
    if (!triple) continue;
    const MetaDownload* fit = nullptr;
    for (const auto& download : version.downloads) {
      if (!download.archive) continue;
      if (download.distro != distro || download.arch != sought_arch || download.archive->type != type) continue;
      if (download.archive->url.empty() || download.shared_openssl) continue;
      fit = &download;
      break;
    }
    if (fit == nullptr) continue;
    if (best_version == nullptr || *triple >= best) {
      best = *triple;
      best_version = &version;
      best_download = fit;
    }
  }
  if (best_version == nullptr) return std::nullopt;
  return MongoshBuild{best_version->version, best_download->archive->url, best_download->archive->sha256, tgz};
}

}  // namespace mg::terminal
