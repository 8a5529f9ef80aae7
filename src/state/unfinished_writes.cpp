#include "state/unfinished_writes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "ipc/record.hpp"

namespace mg::state {
namespace {

// A record of kMostUnfinishedWrites entries is well below this.
constexpr std::size_t kMostRecordBytes = std::size_t{256} * 1024;
// The suffix of a record kept aside, before its time and number.
constexpr std::string_view kAsideSuffix = ".unreadable-";
// Names tried for one record kept aside before giving up.
constexpr int kMostAsideNames = 100;

const ipc::StoredSpec<UnfinishedWrite>& spec() { return stored_spec(std::type_identity<UnfinishedWrite>{}); }

Status write_record(const std::filesystem::path& data_dir, const std::vector<UnfinishedWrite>& all, FileOps& files) {
  mg::Json out = mg::Json::array();
  for (const UnfinishedWrite& write : all) out.push_back(to_json(write));
  return atomic_write_file(data_dir / kUnfinishedWritesFile, out.dump(2), files);
}

// The entries of a record's text; none when it cannot be read whole.
std::optional<std::vector<UnfinishedWrite>> parse_record(std::string_view text) {
  auto parsed = read_json(text);
  if (!parsed || !parsed->is_array() || parsed->size() > kMostUnfinishedWrites) return std::nullopt;
  std::vector<UnfinishedWrite> out;
  out.reserve(parsed->size());
  for (const mg::Json& entry : *parsed) {
    auto write = ipc::record::read_record(spec().reader(), entry);
    if (!write) return std::nullopt;
    out.push_back(std::move(*write));
  }
  return out;
}

// Renames the unreadable record to a name of its own beside it; that name,
// or none when no rename succeeded.
std::optional<std::string> keep_aside(const std::filesystem::path& data_dir, FileOps& files, std::int64_t now_ms) {
  const std::filesystem::path record = data_dir / kUnfinishedWritesFile;
  const std::string base = std::string(kUnfinishedWritesFile) + std::string(kAsideSuffix) + std::to_string(now_ms);
  for (int n = 0; n < kMostAsideNames; ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    const std::filesystem::path target = data_dir / name;
    struct stat st {};
    // A name taken is never replaced: rename would overwrite it.
    if (files.stat(target.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (files.rename(record.c_str(), target.c_str()) == 0) {
      (void)sync_folder_entry(data_dir, files);
      return name;
    }
    if (errno == ENOENT) return std::nullopt;
  }
  return std::nullopt;
}

// The record's entries. An unreadable record is kept aside, and the entry
// that names it is written in its place; when it cannot be kept aside it
// is left as it is and `unreadable` set, so that nothing overwrites it.
std::vector<UnfinishedWrite> load(const std::filesystem::path& data_dir, FileOps& files, std::int64_t now_ms,
                                  bool& unreadable) {
  unreadable = false;
  auto bytes = read_file_bytes(data_dir / kUnfinishedWritesFile, kMostRecordBytes, files);
  if (!bytes) {
    if (bytes.error().err == ENOENT) return {};
  } else if (auto entries = parse_record(*bytes)) {
    return std::move(*entries);
  }
  auto kept = keep_aside(data_dir, files, now_ms);
  if (!kept) {
    unreadable = true;
    return {};
  }
  std::vector<UnfinishedWrite> out{UnfinishedWrite{"", "", "", 0, now_ms, std::move(kept)}};
  (void)write_record(data_dir, out, files);
  return out;
}

}  // namespace

const ipc::StoredSpec<UnfinishedWrite>& stored_spec(std::type_identity<UnfinishedWrite>) {
  using namespace ipc::stored;
  using U = UnfinishedWrite;
  using P = ipc::Presence;
  static const ipc::StoredSpec<U> spec{
      "UnfinishedWrite",
      {member("db", &U::db), member("coll", &U::coll), member("what", &U::what, P::omissible),
       member("documents", &U::documents, P::omissible), member("atMs", &U::at_ms, P::omissible),
       member("keptAside", &U::kept_aside, P::optional)}};
  return spec;
}

UnfinishedWrite json_sample(std::type_identity<UnfinishedWrite>) {
  return {"shop", "orders", "import", 1000, 1765700000000, std::nullopt};
}

Status record_unfinished_writes(const std::filesystem::path& data_dir, const std::vector<FencedNamespace>& writes,
                                FileOps& files, std::int64_t at_ms) {
  if (writes.empty()) return {};
  bool unreadable = false;
  std::vector<UnfinishedWrite> all = load(data_dir, files, at_ms, unreadable);
  if (unreadable) {
    return fail(AppError("other").with_detail("the record of unfinished writes cannot be read, nor kept aside"));
  }
  for (const FencedNamespace& fenced : writes) {
    all.push_back(UnfinishedWrite{fenced.db, fenced.coll, std::string(writer_name(fenced.what)), fenced.documents,
                                  at_ms, std::nullopt});
  }
  if (all.size() > kMostUnfinishedWrites) {
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kMostUnfinishedWrites));
  }
  return write_record(data_dir, all, files);
}

std::vector<UnfinishedWrite> read_unfinished_writes(const std::filesystem::path& data_dir, FileOps& files,
                                                    std::int64_t now_ms) {
  bool unreadable = false;
  return load(data_dir, files, now_ms, unreadable);
}

std::vector<UnfinishedWrite> UnfinishedWrites::list() const {
  MutexLock lock(mutex_);
  return read_unfinished_writes(data_dir_, files_, clock_.epoch_ms());
}

Status UnfinishedWrites::dismiss() {
  MutexLock lock(mutex_);
  return write_record(data_dir_, {}, files_);
}

}  // namespace mg::state
