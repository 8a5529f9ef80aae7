#include "monitor/capture_journal.hpp"

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "bson/document.hpp"
#include "bson/json_members.hpp"
#include "core/atomic_file.hpp"
#include "core/executor.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "data/reply_numbers.hpp"
#include "mongo/operations.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::monitor {
namespace {

using Json = mg::Json;

// A journal is a handful of entries; anything larger or deeper is not ours.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
constexpr std::size_t kMaxJournalDepth = 8;

// A server's label is a host name and port; anything much longer is not.
constexpr std::size_t kMaxServerLabel = 1024;
// The server keeps slowms as a 32-bit integer.
constexpr double kHighestSlowMs = 2147483647.0;
// What a capture of this program sets: slowms 0 and a sample rate it
// clamps to this range.
constexpr double kLowestCaptureRate = 0.01;

std::optional<double> number_of(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The entry `item` describes, when it is one a capture of this program
// could have written: anything else is dropped, never sent.
std::optional<JournalEntry> entry_of(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto server = item.find("server");
  if (server == item.end() || !server->is_string() || server->get_ref<const std::string&>().size() > kMaxServerLabel) {
    return std::nullopt;
  }
  auto slow_ms = number_of(item, "previousSlowMs");
  auto rate = number_of(item, "previousSampleRate");
  if (!slow_ms || !rate || !settings_a_server_holds({*slow_ms, *rate})) return std::nullopt;
  // A journal of an older run did not say what its capture set: slowms
  // 0 always, the sample rate unknown.
  double set_rate = NAN;
  if (item.contains("setSampleRate")) {
    auto value = number_of(item, "setSampleRate");
    if (!value || !(*value >= kLowestCaptureRate && *value <= 1.0)) return std::nullopt;
    set_rate = *value;
  }
  if (item.contains("setSlowMs") && number_of(item, "setSlowMs") != 0.0) return std::nullopt;
  return JournalEntry{server->get<std::string>(), {*slow_ms, *rate}, {0, set_rate}};
}

std::map<std::string, JournalEntry> read_entries(const std::filesystem::path& path, FileOps& files) {
  std::map<std::string, JournalEntry> entries;
  auto bytes = read_file_bytes(path, kMaxJournalBytes, files);
  if (!bytes) return entries;
  auto parsed = bson::parse_json_text(*bytes, bson::JsonParseLimits{kMaxJournalDepth, nullptr});
  if (!parsed) return entries;
  const Json& doc = *parsed;
  if (!doc.is_object() || !doc.contains("captures") || !doc["captures"].is_array()) return entries;
  for (const Json& item : doc["captures"]) {
    if (auto entry = entry_of(item)) entries.emplace(uuid_v4(), std::move(*entry));
  }
  return entries;
}

std::string journal_text(const std::map<std::string, JournalEntry>& entries) {
  Json captures = Json::array();
  for (const auto& [id, entry] : entries) {
    Json item = Json::object();
    item["server"] = entry.server;
    item["previousSlowMs"] = entry.previous.slow_ms;
    item["previousSampleRate"] = entry.previous.sample_rate;
    item["setSlowMs"] = entry.set.slow_ms;
    if (std::isfinite(entry.set.sample_rate)) item["setSampleRate"] = entry.set.sample_rate;
    captures.push_back(std::move(item));
  }
  Json doc = Json::object();
  doc["captures"] = std::move(captures);
  return doc.dump(2);
}

bool same_setting(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// Whether a server that holds `current` is under a capture that set `set`.
bool holds(const PreviousProfilerSettings& current, const PreviousProfilerSettings& set) {
  return same_setting(current.slow_ms, set.slow_ms) && same_setting(current.sample_rate, set.sample_rate);
}

// The entry an earlier run left that a server named `server`, holding
// `current`, is under: one whose settings it still holds, the same label
// first; for an entry that does not know its sample rate, the same label
// and slowms as the capture set it.
std::optional<std::pair<std::string, JournalEntry>> left_on(const CaptureJournal& journal, const std::string& server,
                                                            const PreviousProfilerSettings& current) {
  std::optional<std::pair<std::string, JournalEntry>> found;
  for (auto& [id, entry] : journal.left_behind()) {
    const bool same_label = entry.server == server;
    const bool under = std::isnan(entry.set.sample_rate)
                           ? same_label && same_setting(current.slow_ms, entry.set.slow_ms)
                           : holds(current, entry.set);
    if (!under) continue;
    if (!found || (same_label && found->second.server != server)) found.emplace(id, std::move(entry));
  }
  return found;
}

// The captures of this process: per group of captures that share one
// server's settings.
class ServerCaptures {
 public:
  struct Running {
    std::string server;  // the label of the first capture
    // The names its servers gave themselves: a server that names itself
    // otherwise is another server.
    std::set<std::string> own_names;
    std::size_t holders = 0;
    PreviousProfilerSettings previous;
    double sample_rate = 0;  // the last one set
  };

  // The lock that orders everything done to the servers' settings.
  std::mutex& order() { return order_; }

  // The rest under order().
  std::optional<Running> running(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    return it->second;
  }
  // The group a server named `server`, holding `current`, is under: one
  // whose settings it holds and that no other server's own name names, the
  // same label first.
  std::optional<std::string> holding(const ServerName& server, const PreviousProfilerSettings& current) const {
    MutexLock lock(mutex_);
    std::optional<std::string> found;
    for (const auto& [id, running] : running_) {
      if (!holds(current, {0, running.sample_rate})) continue;
      if (server.own && !running.own_names.empty() && !running.own_names.contains(server.label)) continue;
      if (!found || running.server == server.label) found = id;
    }
    return found;
  }
  void set(const std::string& id, const Running& running) {
    MutexLock lock(mutex_);
    running_[id] = running;
  }
  void erase(const std::string& id) {
    MutexLock lock(mutex_);
    running_.erase(id);
  }

 private:
  std::mutex order_;
  mutable Mutex mutex_;
  std::map<std::string, Running> running_ MG_GUARDED_BY(mutex_);
};

// Never destroyed: a capture's share may go as the program exits.
ServerCaptures& server_captures() {
  static auto* captures = new ServerCaptures;  // NOLINT(cppcoreguidelines-owning-memory)
  return *captures;
}

}  // namespace

Result<ServerName> server_identity(mongo::Client& client) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "serverStatus", 1);
  // The sections that make the reply large are not needed.
  BSON_APPEND_INT32(command.mutable_get(), "metrics", 0);
  BSON_APPEND_INT32(command.mutable_get(), "wiredTiger", 0);
  BSON_APPEND_INT32(command.mutable_get(), "locks", 0);
  auto reply = mongo::run_command(client, "admin", command.get());
  if (reply) {
    if (auto host = text_at(*reply, "host")) {
      std::string identity = *host;
      if (auto set = text_at(*reply, "repl.setName")) identity += "/" + *set;
      return ServerName{std::move(identity), true};
    }
  }
  // A user without the right to serverStatus: the address the driver
  // reached the server at.
  mongo::Lease lease = TRY(client.lease());
  std::size_t count = 0;
  mongoc_server_description_t** servers = mongoc_client_get_server_descriptions(lease.get(), &count);
  std::optional<std::string> address;
  for (std::size_t i = 0; i < count && !address; ++i) {
    if (std::string_view(mongoc_server_description_type(servers[i])) == "Unknown") continue;
    address = mongoc_server_description_host(servers[i])->host_and_port;
  }
  mongoc_server_descriptions_destroy_all(servers, count);
  if (address) return ServerName{*address, false};
  if (!reply) return std::unexpected(std::move(reply.error()));
  return fail(AppError("other").with_detail("the server does not name its host"));
}

Result<PreviousProfilerSettings> read_profiler_settings(mongo::Client& client) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "profile", -1);
  bson::Document reply = TRY(mongo::run_command(client, "admin", command.get()));
  return PreviousProfilerSettings{data::number_member(reply, "slowms").value_or(kAssumedSlowMs),
                                  data::number_member(reply, "sampleRate").value_or(kAssumedSampleRate)};
}

bool settings_a_server_holds(const PreviousProfilerSettings& settings) {
  const double slow_ms = settings.slow_ms;
  const double rate = settings.sample_rate;
  return slow_ms >= 0 && slow_ms <= kHighestSlowMs && std::trunc(slow_ms) == slow_ms && rate >= 0 && rate <= 1.0;
}

CaptureJournal::CaptureJournal(std::filesystem::path path, FileOps& files)
    : path_(std::move(path)), files_(files), entries_(read_entries(path_, files_)) {}

Status CaptureJournal::record(const std::string& id, const JournalEntry& entry) {
  std::optional<JournalEntry> before;
  bool owned_before = false;
  {
    MutexLock lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) before = it->second;
    owned_before = owned_.contains(id);
    entries_[id] = entry;
    owned_.insert(id);
    ++generation_;
  }
  if (auto written = write_current(); !written) {
    MutexLock lock(mutex_);
    if (before) {
      entries_[id] = *before;
    } else {
      entries_.erase(id);
    }
    if (!owned_before) owned_.erase(id);
    ++generation_;
    return written;
  }
  return {};
}

Status CaptureJournal::forget(const std::string& id) {
  {
    MutexLock lock(mutex_);
    owned_.erase(id);
    if (!entries_.erase(id)) return {};
    ++generation_;
  }
  return write_current();
}

std::vector<std::pair<std::string, JournalEntry>> CaptureJournal::left_behind() const {
  MutexLock lock(mutex_);
  std::vector<std::pair<std::string, JournalEntry>> left;
  for (const auto& [id, entry] : entries_) {
    if (!owned_.contains(id)) left.emplace_back(id, entry);
  }
  return left;
}

bool CaptureJournal::any_left_behind() const {
  MutexLock lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (!owned_.contains(id)) return true;
  }
  return false;
}

void CaptureJournal::release(const std::string& id) {
  MutexLock lock(mutex_);
  owned_.erase(id);
}

Status CaptureJournal::write_current() {
  MutexLock write_lock(write_mutex_);
  std::uint64_t generation = 0;
  std::string text;
  {
    MutexLock lock(mutex_);
    generation = generation_;
    text = journal_text(entries_);
  }
  // A writer that came later already wrote this state or a newer one.
  if (generation <= written_) return {};
  std::filesystem::path temp = path_;
  temp += ".tmp-" + uuid_v4();
  if (auto written = write_file_atomically(path_, text, temp, files_); !written) {
    (void)files_.unlink(temp.c_str());
    return fail(AppError("other").with_detail(written.error().text()));
  }
  written_ = generation;
  return {};
}

void CaptureJournal::connected(mongo::Client& client, std::function<void(const mongo::ProfilerRestore&)> restored) {
  // Which server this is takes server calls: never on the connecting
  // thread, and not at all when nothing is left to restore.
  if (!any_left_behind()) return;
  (void)Executor::shared().spawn(
      [journal = shared_from_this(), client = client.shared_from_this(), restored = std::move(restored)] {
        auto done = restore_left_behind(*client, *journal);
        if (done && *done && restored) restored(**done);
      });
}

Result<std::optional<mongo::ProfilerRestore>> restore_left_behind(mongo::Client& client, CaptureJournal& journal) {
  const ServerName server = server_identity(client).value_or(ServerName{});
  // Read once before the lock: a server that is away fails here without
  // holding up the captures of other servers.
  TRY(read_profiler_settings(client));
  std::lock_guard guard(server_captures().order());
  const PreviousProfilerSettings current = TRY(read_profiler_settings(client));
  // A capture of this process runs there: its settings are its own.
  if (server_captures().holding(server, current)) return std::nullopt;
  auto left = left_on(journal, server.label, current);
  if (!left) return std::nullopt;
  const auto& [id, entry] = *left;
  TRY(mongo::set_profiler_settings(client, entry.previous.slow_ms, entry.previous.sample_rate));
  (void)journal.forget(id);
  return mongo::ProfilerRestore{entry.server, entry.previous.slow_ms, entry.previous.sample_rate};
}

Result<BegunCapture> begin_capture(mongo::Client& client, double sample_rate,
                                   const std::shared_ptr<CaptureJournal>& journal) {
  const ServerName server = TRY(server_identity(client));
  TRY(read_profiler_settings(client));
  std::lock_guard guard(server_captures().order());
  const PreviousProfilerSettings current = TRY(read_profiler_settings(client));
  // A server that holds what a running capture set is under it, whatever
  // address reached it, unless it names itself otherwise than that
  // capture's servers do; any other is a server of its own, whatever its
  // name.
  const std::optional<std::string> joined = server_captures().holding(server, current);
  std::optional<ServerCaptures::Running> running;
  if (joined) running = server_captures().running(*joined);
  std::optional<std::pair<std::string, JournalEntry>> left;
  std::string id;
  PreviousProfilerSettings previous;
  if (running) {
    id = *joined;
    previous = running->previous;
  } else {
    // A capture of an earlier run that never restored, whose settings the
    // server still holds: what it replaced is what this one restores.
    if (journal) left = left_on(*journal, server.label, current);
    id = left ? left->first : uuid_v4();
    previous = left ? left->second.previous : current;
  }
  const std::string label = running ? running->server : server.label;
  // The previous settings reach the data folder before the server changes,
  // so that even a crash in the middle leaves them for the next start.
  if (journal) TRY(journal->record(id, JournalEntry{label, previous, {0, sample_rate}}));
  if (auto set = mongo::set_profiler_settings(client, 0, sample_rate); !set) {
    // The journal goes back to what it held before.
    if (journal) {
      if (running) {
        (void)journal->record(id, JournalEntry{label, previous, {0, running->sample_rate}});
      } else if (left) {
        (void)journal->record(id, left->second);
        journal->release(id);
      } else {
        (void)journal->forget(id);
      }
    }
    return std::unexpected(std::move(set.error()));
  }
  std::set<std::string> own_names = running ? running->own_names : std::set<std::string>();
  if (server.own) own_names.insert(server.label);
  server_captures().set(id, {label, std::move(own_names), running ? running->holders + 1 : 1, previous, sample_rate});
  return BegunCapture{previous, std::make_shared<CaptureHold>(id, journal)};
}

namespace {

// Under the process-wide lock: whether the share of a hold (its captures'
// `id`, its `done` flag) is the last one; any other share is given up here
// and its hold marked done.
bool last_share(const std::string& id, bool& done) {
  if (done) return false;
  auto running = server_captures().running(id);
  if (running && running->holders == 1) return true;
  if (running) {
    --running->holders;
    server_captures().set(id, *running);
  }
  done = true;
  return false;
}

}  // namespace

Status end_capture(mongo::Client& client, CaptureHold& hold) {
  {
    std::lock_guard guard(server_captures().order());
    if (!last_share(hold.id_, hold.done_)) return {};
  }
  // The last capture: read once before the lock, so that a server that is
  // away fails here without holding up the captures of other servers.
  TRY(read_profiler_settings(client));
  std::lock_guard guard(server_captures().order());
  // Another capture may have joined while the lock was free.
  if (!last_share(hold.id_, hold.done_)) return {};
  const auto running = server_captures().running(hold.id_);
  if (!running) return {};
  TRY(mongo::set_profiler_settings(client, running->previous.slow_ms, running->previous.sample_rate));
  server_captures().erase(hold.id_);
  hold.done_ = true;
  if (hold.journal_) (void)hold.journal_->forget(hold.id_);
  return {};
}

Status restore_captured_settings(mongo::Client& client, const CaptureState& capture) {
  if (capture.hold) return end_capture(client, *capture.hold);
  return mongo::set_profiler_settings(client, capture.previous.slow_ms, capture.previous.sample_rate);
}

CaptureHold::~CaptureHold() {
  std::lock_guard guard(server_captures().order());
  if (!last_share(id_, done_)) return;
  // The last capture could not put the settings back: a later connection
  // to the server takes that over.
  server_captures().erase(id_);
  if (journal_) journal_->release(id_);
}

}  // namespace mg::monitor
