#include "state/unfinished_writes.hpp"

#include <string>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"

namespace mg::state {
namespace {

// A record of kMostUnfinishedWrites entries is well below this.
constexpr std::size_t kMostRecordBytes = 256 * 1024;

mg::Json to_json(const UnfinishedWrite& write) {
  return mg::Json{{"db", write.fenced.db},
                  {"coll", write.fenced.coll},
                  {"what", write.fenced.what},
                  {"documents", write.fenced.documents},
                  {"atMs", write.at_ms}};
}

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
  UnfinishedWrite write;
  write.fenced.db = *db;
  write.fenced.coll = *coll;
  write.fenced.what = text("what").value_or("");
  if (auto it = j.find("documents"); it != j.end() && it->is_number_unsigned()) {
    write.fenced.documents = it->get<std::uint64_t>();
  }
  if (auto it = j.find("atMs"); it != j.end() && it->is_number_integer()) write.at_ms = it->get<std::int64_t>();
  return write;
}

}  // namespace

Status record_unfinished_writes(const std::filesystem::path& data_dir, const std::vector<FencedNamespace>& writes,
                                FileOps& files, std::int64_t at_ms) {
  if (writes.empty()) return {};
  std::vector<UnfinishedWrite> all = read_unfinished_writes(data_dir, files);
  for (const FencedNamespace& fenced : writes) all.push_back(UnfinishedWrite{fenced, at_ms});
  if (all.size() > kMostUnfinishedWrites) {
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kMostUnfinishedWrites));
  }
  mg::Json out = mg::Json::array();
  for (const UnfinishedWrite& write : all) out.push_back(to_json(write));
  return atomic_write_file(data_dir / kUnfinishedWritesFile, out.dump(2), files);
}

std::vector<UnfinishedWrite> read_unfinished_writes(const std::filesystem::path& data_dir, FileOps& files) {
  std::vector<UnfinishedWrite> out;
  auto bytes = read_file_bytes(data_dir / kUnfinishedWritesFile, kMostRecordBytes, files);
  if (!bytes) return out;
  auto parsed = read_json(*bytes);
  if (!parsed || !parsed->is_array()) return out;
  for (const mg::Json& entry : *parsed) {
    if (auto write = from_json(entry)) out.push_back(std::move(*write));
  }
  return out;
}

}  // namespace mg::state
