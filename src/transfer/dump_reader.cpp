/*
 * Reads a dump folder back: it finds out which files belong to which collection, and parses
 * documents, metadata and index specifications for a restore. A scan groups files by their raw
 * base name, then asks the metadata which collection a group stands for, and lists files it cannot
 * use with a problem instead of failing. Links are measured against the canonical path of the
 * chosen folder, which ScanRoot carries through the scan. read_bson_document is called again and
 * again on one reader with the same offset, while filter_index_spec and build_create_command shape
 * metadata for the server.
 */
#include "transfer/dump_reader.hpp"

#include <bson/bson.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "core/codec.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "transfer/dump_format.hpp"

namespace mg::transfer {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBuffer = std::size_t{1024} * 1024;

// Undoes the percent escapes, then repairs the result to valid UTF-8. Different file names can
// give the same collection name this way, which is why files are grouped by their raw base and not
// by this name.
std::string decode_name(std::string_view text) { return repaired_utf8(codec::percent_decode(text)); }

// Has to be asked after decoding, because "%2e%2e" or "%00" shows its real form only then. A slash
// passes: a collection name may hold one, and the file name carries it escaped.
bool safe_collection_name(std::string_view name) {
  return name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}

constexpr std::string_view kBuckets = "system.buckets.";

// The paths of one collection's two files, either of which may be missing. buckets says that the
// documents file holds time-series buckets.
struct DumpFiles {
  std::optional<std::string> file;
  std::optional<std::string> metadata;
  bool buckets = false;
};

// What one folder scan sees: the chosen folder (links resolved), so that no
// link leads the scan out of it, and whether the folder holds a dump that
// did not finish.
struct ScanRoot {
  fs::path root;
};

// Compares whole path parts and not text, so "/data/dump2" is not inside "/data/dump". The root
// itself counts as inside. Both paths must be canonical, or "/data/dump/../x" would pass.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// A regular file (links followed) that stays inside the chosen folder.
enum class EntryKind { regular, outside, other };
EntryKind entry_kind(const fs::path& p, const ScanRoot& scan) {
  std::error_code ec;
  auto link = fs::symlink_status(p, ec);
  if (ec) return EntryKind::other;
  if (fs::is_symlink(link)) {
    // A link whose target is missing cannot be resolved and is passed over as other, while one
    // that leads out of the folder gets its own kind, so that the scan can list it.
    fs::path target = fs::canonical(p, ec);
    if (ec) return EntryKind::other;
    if (!inside(scan.root, target)) return EntryKind::outside;
  }
  return fs::is_regular_file(p, ec) && !ec ? EntryKind::regular : EntryKind::other;
}

std::uint64_t file_size_or_zero(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Length alone would also fit a plain name of 238 bytes. escape_dump_file_name writes '%' only
// before the code of a character it escapes, and '$' (0x24) is not among those, so in its names
// "%24" comes from the hashed form.
bool is_hashed_base(std::string_view base) {
  return base.size() == kMaxDumpFileBase && base.find("%24") != std::string_view::npos;
}

std::optional<std::string> metadata_collection_name(const std::string& path) {
  auto reader = open_dump_file(path);
  if (!reader) return std::nullopt;
  auto text = reader->read_all(kMaxMetadataFile);
  if (!text) return std::nullopt;
  auto json = read_json(*text);
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("collectionName");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The collection a file base stands for, from the metadata where it names
// one the base can stand for: the hashed form of a long name, or a base
// whose "+" is a space (how other dump tools escape one). Our own dumps
// escape "+" itself, so a "+" in their file names is never ambiguous. A
// metadata name that the base cannot stand for (files renamed by hand to
// restore under another name) leaves the name the file gives.
std::string name_from_metadata(std::string_view base, const std::string& decoded, const std::string& metadata) {
  auto real = metadata_collection_name(metadata);
  if (!real || !safe_collection_name(*real) || *real == decoded) return decoded;
  if (is_hashed_base(base)) return *real;
  std::string spaced(base);
  // The '+' is replaced before decoding, so that an escaped one stays a plus: "a+b%2bc" gives "a
  // b+c".
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return decode_name(spaced) == *real ? *real : decoded;
}

DumpFileEntry make_dump_file_entry(const std::string& db, const std::string& coll, const DumpFiles& files,
                                   bool unfinished) {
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
  // The documents file decides about gzip; the metadata file is asked only when there is none.
  const std::optional<std::string>& named = files.file ? files.file : files.metadata;
  e.gzip = named && has_gz_extension(*named);
  e.buckets = files.buckets;
  e.unfinished = unfinished;
  // A collection whose documents file is missing is what a dump that
  // stopped leaves behind; restoring it must not pass for a restore.
  if (!files.file && !e.is_view) e.problem = "tools.incompleteEntry";
  return e;
}

DumpFileEntry skipped_entry(const std::string& db, const fs::path& p, std::string problem, bool unfinished) {
  DumpFileEntry e;
  e.source_db = db;
  e.source_coll = repaired_utf8(p.filename().string());
  e.file = p.string();
  e.problem = std::move(problem);
  e.unfinished = unfinished;
  return e;
}

std::string without_trailing_slashes(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool has_unfinished_mark(const fs::path& dir) {
  std::error_code ec;
  // Asks about the name itself and not a link's target, so a dangling link counts as a mark too,
  // as it does in UnfinishedMark::place.
  return fs::exists(fs::symlink_status(dir / kUnfinishedDumpMark, ec));
}

// One collection's files as the folder holds them, before the metadata
// names the collection.
struct BaseFiles {
  std::string base;
  DumpFiles files;
};

// The name each group of files stands for. Two groups that end on the same
// name (a "+" read as a space beside an escaped "+" without metadata, or two
// copies of one collection under different file names) are both kept, in
// the order of their file names, and each says so: merging them would join
// one collection's documents with another's metadata.
std::vector<DumpFileEntry> name_entries(const std::string& db, const std::vector<BaseFiles>& groups, bool unfinished) {
  struct Named {
    std::string name;
    const BaseFiles* group;
  };
  std::vector<Named> named;
  named.reserve(groups.size());
  for (const BaseFiles& g : groups) {
    std::string decoded = decode_name(g.base);
    named.push_back({g.files.metadata ? name_from_metadata(g.base, decoded, *g.files.metadata) : decoded, &g});
  }
  // Sorting brings equal names together, so a look at both neighbours below finds every member of
  // such a group, the middle one of three included. The base breaks ties, which keeps the order
  // the same from scan to scan.
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return a.name != b.name ? a.name < b.name : a.group->base < b.group->base;
  });
  std::vector<DumpFileEntry> out;
  out.reserve(named.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    DumpFileEntry e = make_dump_file_entry(db, named[i].name, named[i].group->files, unfinished);
    const bool same_as_previous = i > 0 && named[i - 1].name == named[i].name;
    const bool same_as_next = i + 1 < named.size() && named[i + 1].name == named[i].name;
    // Replaces the incomplete-entry problem that make_dump_file_entry may have set.
    if (same_as_previous || same_as_next) e.problem = std::string(kSameNameProblem);
    out.push_back(std::move(e));
  }
  return out;
}

// Lists the dump files of one database folder, the named collections first and the skipped files
// after them. db is only copied into the entries; nothing is looked up by it.
Result<std::vector<DumpFileEntry>> scan_db_dir(const fs::path& dir, const std::string& db, const ScanRoot& scan) {
  // Files are grouped by their own base name: only a collection's own files
  // share one, whatever names the bases decode to.
  std::map<std::string, DumpFiles> by_base;
  std::vector<DumpFileEntry> skipped;
  const bool unfinished = has_unfinished_mark(dir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(io_error(ec, dir.string()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(io_error(ec, dir.string()));
    const fs::path& p = it->path();
    auto parsed = parse_dump_file_name(p.filename().string());
    if (!parsed) continue;
    EntryKind kind = entry_kind(p, scan);
    if (kind == EntryKind::other) continue;
    if (kind == EntryKind::outside) {
      skipped.push_back(skipped_entry(db, p, "tools.outsideFolder", unfinished));
      continue;
    }
    if (parsed->problem) {
      skipped.push_back(skipped_entry(db, p, *parsed->problem, unfinished));
      continue;
    }
    std::string base = parsed->base;
    bool buckets = false;
    // A time-series collection has its documents in "system.buckets.weather.bson" and its metadata
    // in "weather.metadata.json"; dropping the prefix brings both together under "weather".
    if (parsed->collection.starts_with(kBuckets)) {
      buckets = true;
      if (base.starts_with(kBuckets)) base.erase(0, kBuckets.size());
    } else if (parsed->collection.starts_with("system.")) {
      continue;
    }
    if (parsed->kind == DumpFileKind::documents) {
      DumpFiles& f = by_base[base];
      f.file = p.string();
      f.buckets = buckets;
    } else if (!buckets) {
      // Metadata of the bucket collection itself is ignored, so that it cannot take the place of
      // the time-series collection's own.
      by_base[base].metadata = p.string();
    }
  }
  // A failed increment turns the iterator into the end iterator and so stops the loop. Without
  // this check a half-read folder would pass for a complete one.
  if (ec) return fail(io_error(ec, dir.string()));
  std::vector<BaseFiles> groups;
  groups.reserve(by_base.size());
  for (auto& [base, files] : by_base) groups.push_back({base, std::move(files)});
  std::vector<DumpFileEntry> out = name_entries(db, groups, unfinished);
  for (auto& e : skipped) out.push_back(std::move(e));
  return out;
}

}  // namespace

// Splits a file name into base and kind; no value means that it is not a dump file. A name that
// decodes to something unusable still gives a result, with problem set, so that the scan can show
// the file.
std::optional<DumpFileName> parse_dump_file_name(std::string_view name) {
  static constexpr std::pair<std::string_view, DumpFileKind> kSuffixes[] = {
      {".metadata.json.gz", DumpFileKind::metadata},
      {".metadata.json", DumpFileKind::metadata},
      {".bson.gz", DumpFileKind::documents},
      {".bson", DumpFileKind::documents},
  };
  for (const auto& [suffix, kind] : kSuffixes) {
    // The base must not be empty, so a file called just ".bson" is no collection. A name can end
    // in only one of these suffixes, so their order does not matter.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      std::string_view base = name.substr(0, name.size() - suffix.size());
      DumpFileName out{decode_name(base), std::string(base), kind, std::nullopt};
      if (!safe_collection_name(out.collection)) out.problem = "tools.badName";
      return out;
    }
  }
  return std::nullopt;
}

bool problem_blocks_restore(std::string_view problem) {
  // Only these two problems let a restore go on.
  return problem != "tools.incompleteEntry" && problem != kSameNameProblem;
}

std::string folder_db_name(std::string_view folder) {
  // filename() of "dump/shop/" is empty; without the slash it is "shop".
  fs::path p(without_trailing_slashes(folder));
  std::string last = p.filename().string();
  if (last == "." || last == ".." || last == "/") return {};
  return decode_name(last);
}

Result<std::vector<DumpFileEntry>> scan_dump_db_dir(const std::string& dir, const std::string& db) {
  std::error_code ec;
  ScanRoot scan{fs::canonical(dir, ec)};
  if (ec) return fail(io_error(ec, dir));
  return scan_db_dir(dir, db, scan);
}

// Takes one documents file, the folder of one database, or a folder whose subfolders are
// databases, and tries them in that order.
Result<std::vector<DumpFileEntry>> scan_dump_dir(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return fail(AppError("tools.pathNotFound").with_param("path", path));
  if (fs::is_regular_file(status)) {
    fs::path p(path);
    auto parsed = parse_dump_file_name(p.filename().string());
    if (!parsed || parsed->kind != DumpFileKind::documents || parsed->problem) {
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
    // The metadata beside it: the same base name (a hashed base included).
    std::string name = p.filename().string();
    // ".bson.gz" has 8 characters and ".bson" has 5; the check above has ruled out other endings.
    std::string base = name.substr(0, name.size() - (name.ends_with(".gz") ? 8 : 5));
    if (files.buckets) base = base.substr(kBuckets.size());
    for (const char* suffix : {".metadata.json", ".metadata.json.gz"}) {
      fs::path candidate = fs::path(folder) / (base + suffix);
      std::error_code reg_ec;
      if (fs::is_regular_file(candidate, reg_ec)) {
        files.metadata = candidate.string();
        break;
      }
    }
    if (files.metadata) coll = name_from_metadata(base, coll, *files.metadata);
    return std::vector<DumpFileEntry>{
        make_dump_file_entry(folder_db_name(folder), coll, files, has_unfinished_mark(folder))};
  }
  ScanRoot scan{fs::canonical(path, ec)};
  if (ec) return fail(io_error(ec, path));
  auto own = TRY(scan_db_dir(path, folder_db_name(path), scan));
  // Dump files directly in the folder, skipped ones included, make it a database folder, and its
  // subfolders are then not scanned.
  if (!own.empty()) return own;
  std::vector<fs::path> subfolders;
  fs::directory_iterator it(path, ec);
  if (ec) return fail(io_error(ec, path));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec)) continue;
    // A linked folder is followed only while it stays inside the chosen one.
    if (it->is_symlink(dir_ec)) {
      fs::path target = fs::canonical(it->path(), dir_ec);
      if (dir_ec || !inside(scan.root, target)) continue;
    }
    subfolders.push_back(it->path());
  }
  // Directory order is unspecified; sorting gives the same list each time.
  std::sort(subfolders.begin(), subfolders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<DumpFileEntry> all;
  for (const auto& sub : subfolders) {
    // The root stays the chosen folder, so a link from one database folder into another still
    // counts as inside.
    auto entries = TRY(scan_db_dir(sub, folder_db_name(sub.string()), scan));
    for (auto& e : entries) all.push_back(std::move(e));
  }
  if (all.empty()) {
    // A dump that stopped before its first collection leaves only its mark:
    // say that it did not finish rather than that there is none.
    bool unfinished = has_unfinished_mark(path);
    for (const auto& sub : subfolders) unfinished = unfinished || has_unfinished_mark(sub);
    if (unfinished) return fail(AppError("tools.dumpUnfinished").with_param("path", path));
    return fail(AppError("tools.noDumpFound").with_param("path", path));
  }
  return all;
}

Result<FileReader> open_dump_file(const std::string& path) {
  return FileReader::open(path, has_gz_extension(path) ? Compression::gzip : Compression::none, kReadBuffer);
}

// Reads the next document and moves offset past it. No value means that the file ended exactly
// between two documents. On an error offset is left alone, so that it names the start of the bad
// document.
Result<std::optional<std::vector<std::uint8_t>>> read_bson_document(FileReader& reader, std::uint64_t& offset) {
  std::uint8_t head[4];
  std::size_t got = TRY(reader.read(head, 4));
  if (got == 0) return std::optional<std::vector<std::uint8_t>>();
  if (got < 4) return fail(AppError("tools.truncatedBson").with_param("offset", offset));
  std::int32_t length = 0;
  std::memcpy(&length, head, 4);
  length = static_cast<std::int32_t>(BSON_UINT32_FROM_LE(static_cast<std::uint32_t>(length)));
  // The smallest document has 5 bytes, four of length and the final 0. Testing the signed value
  // first also catches negative lengths, and the upper bound keeps a corrupt length from causing a
  // huge allocation.
  if (length < 5 || static_cast<std::uint32_t>(length) > kMaxDumpDocument) {
    return fail(AppError("tools.badBson").with_param("offset", offset).with_detail("length " + std::to_string(length)));
  }
  std::vector<std::uint8_t> doc(static_cast<std::size_t>(length));
  // The length counts its own four bytes, so they belong to the document; a length of 20 leaves 16
  // bytes to read.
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
  // The lambda lets each step fail with its own error, which is then wrapped in one place as
  // tools.badMetadata with the file's path.
  auto inner = [&]() -> Result<DumpMetadata> {
    FileReader reader = TRY(open_dump_file(path));
    std::string text = TRY(reader.read_all(kMaxMetadataFile));
    if (!is_valid_utf8(text)) {
      return fail(
          AppError("io").with_detail("stream did not contain valid UTF-8 (" + path + ")").with_param("path", path));
    }
    mg::Json json = TRY(read_json(text));
    if (!json.is_object()) return fail("tools.badMetadata");
    // Going from Extended JSON back to BSON keeps the types of option values and index keys, such
    // as a 64-bit integer.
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

// No value means that there is nothing to create: the server makes the _id_ index together with
// the collection, and a clustered index comes from the options of the create command.
std::optional<bson::Document> filter_index_spec(bson::DocumentView spec) {
  if (entry_name(spec) == "_id_") return std::nullopt;
  bson_iter_t clustered;
  if (find_field(spec, "clustered", clustered) && bson_iter_type(&clustered) == BSON_TYPE_BOOL &&
      bson_iter_bool(&clustered)) {
    return std::nullopt;
  }
  bson::Document out;
  for (const bson_iter_t& el : bson::elements(spec)) {
    // ns is the namespace the index had at its source, which need not be the one restored to.
    if (bson::key_of(el) == "ns") continue;
    bson_append_iter(out.mutable_get(), bson_iter_key(&el), static_cast<int>(bson_iter_key_len(&el)), &el);
  }
  return out;
}

bson::Document build_create_command(std::string_view coll, bson::DocumentView options) {
  bson::Document out;
  // The server takes the first field of a command as its name, so create has to come before the
  // options.
  bson_append_utf8(out.mutable_get(), "create", 6, coll.data(), static_cast<int>(coll.size()));
  for (const bson_iter_t& el : bson::elements(options)) {
    std::string_view key = bson::key_of(el);
    if (key == "temp" || key == "flags" || key == "create" || key == "autoIndexId") continue;
    bson_append_iter(out.mutable_get(), bson_iter_key(&el), static_cast<int>(bson_iter_key_len(&el)), &el);
  }
  return out;
}

}  // namespace mg::transfer
