#include "transfer/dump_reader.hpp"

#include <bson/bson.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/utf8.hpp"
#include "transfer/dump_format.hpp"

namespace mg::transfer {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBuffer = std::size_t{1024} * 1024;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_name(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return repaired_utf8(bytes);
}

bool safe_collection_name(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

constexpr std::string_view kBuckets = "system.buckets.";

struct DumpFiles {
  std::optional<std::string> file;
  std::optional<std::string> metadata;
  bool buckets = false;
};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::uint64_t file_size_or_zero(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

DumpFileEntry make_dump_file_entry(const std::string& db, const std::string& coll, const DumpFiles& files) {
  DumpFileEntry e;
  e.source_db = db;
  e.source_coll = coll;
  e.file = files.file;
  e.metadata_file = files.metadata;
  e.has_metadata = files.metadata.has_value();
  if (files.metadata) {
    if (auto meta = parse_metadata(*files.metadata)) e.is_view = meta->type == "view";
  }
  e.size = files.file ? file_size_or_zero(*files.file) : 0;
  const std::optional<std::string>& named = files.file ? files.file : files.metadata;
  e.gzip = named && has_gz_extension(*named);
  e.buckets = files.buckets;
  return e;
}

std::string without_trailing_slashes(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<DumpFileName> parse_dump_file_name(std::string_view name) {
  static constexpr std::pair<std::string_view, DumpFileKind> kSuffixes[] = {
      {".metadata.json.gz", DumpFileKind::metadata},
      {".metadata.json", DumpFileKind::metadata},
      {".bson.gz", DumpFileKind::documents},
      {".bson", DumpFileKind::documents},
  };
  for (const auto& [suffix, kind] : kSuffixes) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      std::string coll = decode_name(name.substr(0, name.size() - suffix.size()));
      if (!safe_collection_name(coll)) return std::nullopt;
      return DumpFileName{std::move(coll), kind};
    }
  }
  return std::nullopt;
}

std::string folder_db_name(std::string_view folder) {
  fs::path p(without_trailing_slashes(folder));
  std::string last = p.filename().string();
  if (last == "." || last == ".." || last == "/") return {};
  return decode_name(last);
}

Result<std::vector<DumpFileEntry>> scan_dump_db_dir(const std::string& dir, const std::string& db) {
  std::map<std::string, DumpFiles> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(io_error(ec));
    const fs::path& p = it->path();
    if (!is_regular(p)) continue;
    auto parsed = parse_dump_file_name(p.filename().string());
    if (!parsed) continue;
    std::string coll = parsed->collection;
    bool buckets = false;
    if (coll.size() >= kBuckets.size() && coll.starts_with(kBuckets)) {
      coll = coll.substr(kBuckets.size());
      buckets = true;
    } else if (coll.size() >= 7 && coll.starts_with("system.")) {
      continue;
    }
    if (parsed->kind == DumpFileKind::documents) {
      DumpFiles& f = found[coll];
      f.file = p.string();
      f.buckets = buckets;
    } else if (!buckets) {
      found[coll].metadata = p.string();
    }
  }
  if (ec) return fail(io_error(ec));
  std::vector<DumpFileEntry> out;
  for (const auto& [coll, files] : found) {
    if (!files.file && !files.metadata) continue;
    out.push_back(make_dump_file_entry(db, coll, files));
  }
  return out;
}

Result<std::vector<DumpFileEntry>> scan_dump_dir(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return fail(AppError("tools.pathNotFound").with_param("path", path));
  if (fs::is_regular_file(status)) {
    fs::path p(path);
    auto parsed = parse_dump_file_name(p.filename().string());
    if (!parsed || parsed->kind != DumpFileKind::documents) {
      return fail(AppError("tools.notBson").with_param("path", path));
    }
    std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    DumpFiles files;
    files.file = path;
    std::string coll = parsed->collection;
    if (coll.size() >= kBuckets.size() && coll.starts_with(kBuckets)) {
      coll = coll.substr(kBuckets.size());
      files.buckets = true;
    }
    std::string base = escape_dump_file_name(coll);
    for (const char* suffix : {".metadata.json", ".metadata.json.gz"}) {
      fs::path candidate = fs::path(folder) / (base + suffix);
      if (is_regular(candidate)) {
        files.metadata = candidate.string();
        break;
      }
    }
    return std::vector<DumpFileEntry>{make_dump_file_entry(folder_db_name(folder), coll, files)};
  }
  auto own = TRY(scan_dump_db_dir(path, folder_db_name(path)));
  if (!own.empty()) return own;
  std::vector<fs::path> subfolders;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dir_ec;
    if (it->is_directory(dir_ec)) subfolders.push_back(it->path());
  }
  std::sort(subfolders.begin(), subfolders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<DumpFileEntry> all;
  for (const auto& sub : subfolders) {
    auto entries = TRY(scan_dump_db_dir(sub.string(), folder_db_name(sub.string())));
    for (auto& e : entries) all.push_back(std::move(e));
  }
  if (all.empty()) return fail(AppError("tools.noDumpFound").with_param("path", path));
  return all;
}

Result<FileReader> open_dump_file(const std::string& path) {
  return FileReader::open(path, has_gz_extension(path) ? Compression::gzip : Compression::none, kReadBuffer);
}

Result<std::optional<std::vector<std::uint8_t>>> read_bson_document(FileReader& reader, std::uint64_t& offset) {
  std::uint8_t head[4];
  std::size_t got = TRY(reader.read(head, 4));
  if (got == 0) return std::optional<std::vector<std::uint8_t>>();
  if (got < 4) return fail(AppError("tools.truncatedBson").with_param("offset", offset));
  std::int32_t length = 0;
  std::memcpy(&length, head, 4);
  length = static_cast<std::int32_t>(BSON_UINT32_FROM_LE(static_cast<std::uint32_t>(length)));
  if (length < 5 || static_cast<std::uint32_t>(length) > kMaxDumpDocument) {
    return fail(AppError("tools.badBson").with_param("offset", offset).with_detail("length " + std::to_string(length)));
  }
  std::vector<std::uint8_t> doc(static_cast<std::size_t>(length));
  std::memcpy(doc.data(), head, 4);
  std::size_t body = TRY(reader.read(doc.data() + 4, doc.size() - 4));
  if (body < doc.size() - 4) return fail(AppError("tools.truncatedBson").with_param("offset", offset));
  if (doc.back() != 0) {
    return fail(AppError("tools.badBson").with_param("offset", offset).with_detail("document does not end with 0"));
  }
  // Check the elements too, so that a malformed document never reaches the
  // server or the driver's encoder.
  bson_t view;
  std::size_t err_offset = 0;
  if (!bson_init_static(&view, doc.data(), doc.size()) || !bson_validate(&view, BSON_VALIDATE_NONE, &err_offset)) {
    return fail(AppError("tools.badBson")
                    .with_param("offset", offset)
                    .with_detail("corrupt document at byte " + std::to_string(err_offset)));
  }
  offset += doc.size();
  return std::optional<std::vector<std::uint8_t>>(std::move(doc));
}

Result<DumpMetadata> parse_metadata(const std::string& path) {
  auto inner = [&]() -> Result<DumpMetadata> {
    FileReader reader = TRY(open_dump_file(path));
    std::string text = TRY(reader.read_all(kMaxMetadataFile));
    if (!is_valid_utf8(text)) return fail(AppError("io").with_detail("stream did not contain valid UTF-8"));
    nlohmann::ordered_json json;
    try {
      json = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return fail(json_error(e.what()));
    }
    if (!json.is_object()) return fail("tools.badMetadata");
    bson::Document doc = TRY(bson::from_json(json));
    DumpMetadata meta;
    bson_iter_t options;
    if (find_field(doc, "options", options) && bson_iter_type(&options) == BSON_TYPE_DOCUMENT) {
      if (auto child = bson::child_of(options)) meta.options = bson::Document::copy_of(*child);
    }
    bson_iter_t indexes;
    if (find_field(doc, "indexes", indexes) && bson_iter_type(&indexes) == BSON_TYPE_ARRAY) {
      if (auto arr = bson::child_of(indexes)) {
        for (const bson_iter_t& el : bson::elements(*arr)) {
          if (bson_iter_type(&el) != BSON_TYPE_DOCUMENT) continue;
          if (auto spec = bson::child_of(el)) meta.indexes.push_back(bson::Document::copy_of(*spec));
        }
      }
    }
    if (auto type = entry_type(doc)) meta.type = *type;
    return meta;
  };
  auto meta = inner();
  if (!meta) return fail(AppError("tools.badMetadata").with_param("file", path).with_detail(meta.error()));
  return meta;
}

std::optional<bson::Document> filter_index_spec(bson::DocumentView spec) {
  if (entry_name(spec) == "_id_") return std::nullopt;
  bson_iter_t clustered;
  if (find_field(spec, "clustered", clustered) && bson_iter_type(&clustered) == BSON_TYPE_BOOL &&
      bson_iter_bool(&clustered)) {
    return std::nullopt;
  }
  bson::Document out;
  for (const bson_iter_t& el : bson::elements(spec)) {
    if (bson::key_of(el) == "ns") continue;
    bson_append_iter(out.mutable_get(), bson_iter_key(&el), static_cast<int>(bson_iter_key_len(&el)), &el);
  }
  return out;
}

bson::Document build_create_command(std::string_view coll, bson::DocumentView options) {
  bson::Document out;
  bson_append_utf8(out.mutable_get(), "create", 6, coll.data(), static_cast<int>(coll.size()));
  for (const bson_iter_t& el : bson::elements(options)) {
    std::string_view key = bson::key_of(el);
    if (key == "temp" || key == "flags" || key == "create" || key == "autoIndexId") continue;
    bson_append_iter(out.mutable_get(), bson_iter_key(&el), static_cast<int>(bson_iter_key_len(&el)), &el);
  }
  return out;
}

}  // namespace mg::transfer
