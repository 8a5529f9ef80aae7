#include "monitor/capture_journal.hpp"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "mongo/profiler_settings.hpp"

namespace mg::monitor {
namespace {

using Json = mg::Json;

// A journal is a handful of entries; anything larger is not ours.
constexpr std::size_t kMaxJournalBytes = 1 << 20;

struct UriDeleter {
  void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};

std::map<std::string, PreviousProfilerSettings> read_entries(const std::filesystem::path& path) {
  std::map<std::string, PreviousProfilerSettings> entries;
  auto bytes = read_file_bytes(path, kMaxJournalBytes);
  if (!bytes) return entries;
  const Json doc = Json::parse(*bytes, nullptr, false);
  if (!doc.is_object() || !doc.contains("captures") || !doc["captures"].is_array()) return entries;
  for (const Json& item : doc["captures"]) {
    if (!item.is_object()) continue;
    auto server = item.find("server");
    auto slow_ms = item.find("previousSlowMs");
    auto rate = item.find("previousSampleRate");
    if (server == item.end() || !server->is_string() || slow_ms == item.end() || !slow_ms->is_number() ||
        rate == item.end() || !rate->is_number()) {
      continue;
    }
    entries[server->get<std::string>()] = PreviousProfilerSettings{slow_ms->get<double>(), rate->get<double>()};
  }
  return entries;
}

std::string journal_text(const std::map<std::string, PreviousProfilerSettings>& entries) {
  Json captures = Json::array();
  for (const auto& [server, previous] : entries) {
    Json item = Json::object();
    item["server"] = server;
    item["previousSlowMs"] = previous.slow_ms;
    item["previousSampleRate"] = previous.sample_rate;
    captures.push_back(std::move(item));
  }
  Json doc = Json::object();
  doc["captures"] = std::move(captures);
  return doc.dump(2);
}

}  // namespace

Result<std::string> capture_server_key(std::string_view uri) {
  bson_error_t error;
  std::unique_ptr<mongoc_uri_t, UriDeleter> parsed(mongoc_uri_new_with_error(std::string(uri).c_str(), &error));
  if (!parsed) return fail(AppError("other").with_detail("not a connection string"));
  std::vector<std::string> hosts;
  for (const mongoc_host_list_t* host = mongoc_uri_get_hosts(parsed.get()); host; host = host->next) {
    hosts.emplace_back(host->host_and_port);
  }
  // A seed list names its servers by DNS; its host stands for them.
  if (hosts.empty()) {
    if (const char* service = mongoc_uri_get_srv_hostname(parsed.get())) hosts.emplace_back(service);
  }
  std::ranges::sort(hosts);
  std::string key;
  for (const std::string& host : hosts) {
    if (!key.empty()) key += ',';
    key += host;
  }
  if (const char* set = mongoc_uri_get_replica_set(parsed.get())) {
    key += '/';
    key += set;
  }
  return key;
}

CaptureJournal::CaptureJournal(std::filesystem::path path) : path_(std::move(path)), entries_(read_entries(path_)) {}

Status CaptureJournal::record(const std::string& server, double slow_ms, double sample_rate) {
  {
    std::lock_guard lock(mutex_);
    entries_[server] = PreviousProfilerSettings{slow_ms, sample_rate};
    owned_.insert(server);
    ++generation_;
  }
  if (auto written = write_current(); !written) {
    std::lock_guard lock(mutex_);
    entries_.erase(server);
    owned_.erase(server);
    ++generation_;
    return written;
  }
  return {};
}

Status CaptureJournal::forget(const std::string& server) {
  {
    std::lock_guard lock(mutex_);
    if (!entries_.erase(server)) return {};
    owned_.erase(server);
    ++generation_;
  }
  return write_current();
}

std::optional<PreviousProfilerSettings> CaptureJournal::left_behind(const std::string& server) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(server);
  if (it == entries_.end() || owned_.contains(server)) return std::nullopt;
  return it->second;
}

void CaptureJournal::release(const std::string& server) {
  std::lock_guard lock(mutex_);
  owned_.erase(server);
}

Status CaptureJournal::write_current() {
  std::lock_guard write_lock(write_mutex_);
  std::uint64_t generation = 0;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    text = journal_text(entries_);
  }
  // A writer that came later already wrote this state or a newer one.
  if (generation <= written_) return {};
  std::filesystem::path temp = path_;
  temp += ".tmp-" + uuid_v4();
  if (auto written = write_file_atomically(path_, text, temp); !written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(AppError("other").with_detail(written.error().text()));
  }
  written_ = generation;
  return {};
}

void CaptureJournal::settled(const std::string& server, bool restored) {
  if (restored) {
    (void)forget(server);
  } else {
    release(server);
  }
}

void CaptureJournal::connected(mongo::Client& client, std::string_view uri) {
  auto server = capture_server_key(uri);
  if (!server) return;
  auto previous = left_behind(*server);
  if (!previous) return;
  if (mongo::set_profiler_settings(client, previous->slow_ms, previous->sample_rate)) (void)forget(*server);
}

}  // namespace mg::monitor
