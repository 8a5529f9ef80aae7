#include "state/unfinished_writes.hpp"

#include <optional>
#include <string>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"

namespace mg::state {
namespace {

// A record of kMostUnfinishedWrites entries is well below this.
constexpr std::size_t kMostRecordBytes = std::size_t{256} * 1024;

std::optional<UnfinishedWrite> from_json(const mg::Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto db = text("db");
  auto coll = text("coll");
  if (!db || !coll) return std::nullopt;
  UnfinishedWrite write{*db, *coll, text("what").value_or(""), 0, 0};
  if (auto it = j.find("documents"); it != j.end() && it->is_number_unsigned()) {
    write.documents = it->get<std::uint64_t>();
  }
  if (auto it = j.find("atMs"); it != j.end() && it->is_number_integer()) write.at_ms = it->get<std::int64_t>();
  return write;
}

Status write_record(const std::filesystem::path& data_dir, const std::vector<UnfinishedWrite>& all, FileOps& files) {
  mg::Json out = mg::Json::array();
  for (const UnfinishedWrite& write : all) out.push_back(to_json(write));
  return atomic_write_file(data_dir / kUnfinishedWritesFile, out.dump(2), files);
}

}  // namespace

const ipc::ReplySpec<UnfinishedWrite>& reply_spec(std::type_identity<UnfinishedWrite>) {
  using namespace ipc::replies;
  using U = UnfinishedWrite;
  static const ipc::ReplySpec<U> spec{
      "UnfinishedWrite",
      {field("db", &U::db), field("coll", &U::coll),
       field("what", &U::what, "The cancelled work: import, restore, job."),
       field("documents", &U::documents, "How many documents may have landed after the program ended."),
       field("atMs", &U::at_ms, "When the program ended (epoch ms).")}};
  return spec;
}

UnfinishedWrite json_sample(std::type_identity<UnfinishedWrite>) {
  return {"shop", "orders", "import", 1000, 1765700000000};
}

Status record_unfinished_writes(const std::filesystem::path& data_dir, const std::vector<FencedNamespace>& writes,
                                FileOps& files, std::int64_t at_ms) {
  if (writes.empty()) return {};
  std::vector<UnfinishedWrite> all = read_unfinished_writes(data_dir, files);
  for (const FencedNamespace& fenced : writes) {
    all.push_back(UnfinishedWrite{fenced.db, fenced.coll, fenced.what, fenced.documents, at_ms});
  }
  if (all.size() > kMostUnfinishedWrites) {
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kMostUnfinishedWrites));
  }
  return write_record(data_dir, all, files);
}

std::vector<UnfinishedWrite> read_unfinished_writes(const std::filesystem::path& data_dir, FileOps& files) {
  std::vector<UnfinishedWrite> out;
  auto bytes = read_file_bytes(data_dir / kUnfinishedWritesFile, kMostRecordBytes, files);
  if (!bytes) return out;
  auto parsed = read_json(*bytes);
  if (!parsed || !parsed->is_array()) return out;
  for (const mg::Json& entry : *parsed) {
    if (auto write = from_json(entry)) out.push_back(std::move(*write));
    if (out.size() == kMostUnfinishedWrites) break;
  }
  return out;
}

std::vector<UnfinishedWrite> UnfinishedWrites::list() const {
  MutexLock lock(mutex_);
  return read_unfinished_writes(data_dir_, files_);
}

Status UnfinishedWrites::dismiss() {
  MutexLock lock(mutex_);
  return write_record(data_dir_, {}, files_);
}

}  // namespace mg::state
