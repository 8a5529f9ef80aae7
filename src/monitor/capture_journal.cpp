#include "monitor/capture_journal.hpp"

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <cmath>
#include <memory>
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

std::optional<double> number_of(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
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
    if (!item.is_object()) continue;
    auto server = item.find("server");
    auto slow_ms = number_of(item, "previousSlowMs");
    auto rate = number_of(item, "previousSampleRate");
    if (server == item.end() || !server->is_string() || !slow_ms || !rate) continue;
    // A journal of an older run did not say what its capture set: slowms
    // 0 always, the sample rate unknown.
    entries[server->get<std::string>()] = JournalEntry{
        {*slow_ms, *rate}, {number_of(item, "setSlowMs").value_or(0), number_of(item, "setSampleRate").value_or(NAN)}};
  }
  return entries;
}

std::string journal_text(const std::map<std::string, JournalEntry>& entries) {
  Json captures = Json::array();
  for (const auto& [server, entry] : entries) {
    Json item = Json::object();
    item["server"] = server;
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

// The settings to put on a server that holds `current`, for an entry an
// earlier run left: each setting still as the capture set it goes back, any
// other stays. A sample rate the entry does not know goes back with slowms.
PreviousProfilerSettings settings_before(const JournalEntry& left, const PreviousProfilerSettings& current) {
  const bool slow_kept = same_setting(current.slow_ms, left.set.slow_ms);
  const bool rate_kept =
      std::isnan(left.set.sample_rate) ? slow_kept : same_setting(current.sample_rate, left.set.sample_rate);
  return {slow_kept ? left.previous.slow_ms : current.slow_ms,
          rate_kept ? left.previous.sample_rate : current.sample_rate};
}

// The captures of this process, per server.
class ServerCaptures {
 public:
  struct Running {
    std::size_t holders = 0;
    PreviousProfilerSettings previous;
    double sample_rate = 0;  // the last one set
  };

  // The lock that orders everything done to `server`'s settings. Never
  // dropped: a process meets a handful of servers.
  std::shared_ptr<std::mutex> lock_of(const std::string& server) {
    MutexLock lock(mutex_);
    auto& entry = locks_[server];
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
  }
  // The rest under the server's lock.
  std::optional<Running> running(const std::string& server) const {
    MutexLock lock(mutex_);
    auto it = running_.find(server);
    if (it == running_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& server, const Running& running) {
    MutexLock lock(mutex_);
    running_[server] = running;
  }
  void erase(const std::string& server) {
    MutexLock lock(mutex_);
    running_.erase(server);
  }

 private:
  mutable Mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_ MG_GUARDED_BY(mutex_);
  std::map<std::string, Running> running_ MG_GUARDED_BY(mutex_);
};

// Never destroyed: a capture's share may go as the program exits.
ServerCaptures& server_captures() {
  static auto* captures = new ServerCaptures;  // NOLINT(cppcoreguidelines-owning-memory)
  return *captures;
}

}  // namespace

Result<std::string> server_identity(mongo::Client& client) {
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
      return identity;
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
  if (address) return *address;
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

CaptureJournal::CaptureJournal(std::filesystem::path path, FileOps& files)
    : path_(std::move(path)), files_(files), entries_(read_entries(path_, files_)) {}

Status CaptureJournal::record(const std::string& server, const JournalEntry& entry) {
  std::optional<JournalEntry> before;
  bool owned_before = false;
  {
    MutexLock lock(mutex_);
    if (auto it = entries_.find(server); it != entries_.end()) before = it->second;
    owned_before = owned_.contains(server);
    entries_[server] = entry;
    owned_.insert(server);
    ++generation_;
  }
  if (auto written = write_current(); !written) {
    MutexLock lock(mutex_);
    if (before) {
      entries_[server] = *before;
    } else {
      entries_.erase(server);
    }
    if (!owned_before) owned_.erase(server);
    ++generation_;
    return written;
  }
  return {};
}

Status CaptureJournal::record(const std::string& server, double slow_ms, double sample_rate) {
  return record(server, JournalEntry{{slow_ms, sample_rate}, {0, NAN}});
}

Status CaptureJournal::forget(const std::string& server) {
  {
    MutexLock lock(mutex_);
    owned_.erase(server);
    if (!entries_.erase(server)) return {};
    ++generation_;
  }
  return write_current();
}

std::optional<JournalEntry> CaptureJournal::left_behind(const std::string& server) const {
  MutexLock lock(mutex_);
  auto it = entries_.find(server);
  if (it == entries_.end() || owned_.contains(server)) return std::nullopt;
  return it->second;
}

bool CaptureJournal::any_left_behind() const {
  MutexLock lock(mutex_);
  for (const auto& [server, entry] : entries_) {
    if (!owned_.contains(server)) return true;
  }
  return false;
}

void CaptureJournal::release(const std::string& server) {
  MutexLock lock(mutex_);
  owned_.erase(server);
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

void CaptureJournal::settled(const std::string& server, bool restored) {
  if (restored) {
    (void)forget(server);
  } else {
    release(server);
  }
}

void CaptureJournal::connected(mongo::Client& client, std::string_view /*uri*/) {
  // Which server this is takes a server call: never on the connecting
  // thread, and not at all when nothing is left to restore.
  if (!any_left_behind()) return;
  (void)Executor::shared().spawn(
      [journal = shared_from_this(), client = client.shared_from_this()] { restore_left_behind(*client, *journal); });
}

void restore_left_behind(mongo::Client& client, CaptureJournal& journal) {
  auto server = server_identity(client);
  if (!server) return;
  auto lock = server_captures().lock_of(*server);
  std::lock_guard guard(*lock);
  // A capture of this process runs there: its settings are its own.
  if (server_captures().running(*server)) return;
  auto left = journal.left_behind(*server);
  if (!left) return;
  auto current = read_profiler_settings(client);
  if (!current) return;
  const PreviousProfilerSettings wanted = settings_before(*left, *current);
  if (same_setting(wanted.slow_ms, current->slow_ms) && same_setting(wanted.sample_rate, current->sample_rate)) {
    // Nothing of the capture is left on the server.
    (void)journal.forget(*server);
    return;
  }
  if (mongo::set_profiler_settings(client, wanted.slow_ms, wanted.sample_rate)) (void)journal.forget(*server);
}

Result<BegunCapture> begin_capture(mongo::Client& client, double sample_rate,
                                   const std::shared_ptr<CaptureJournal>& journal) {
  const std::string server = TRY(server_identity(client));
  auto lock = server_captures().lock_of(server);
  std::lock_guard guard(*lock);
  const auto running = server_captures().running(server);
  std::optional<JournalEntry> left;
  PreviousProfilerSettings previous;
  if (running) {
    previous = running->previous;
  } else {
    const PreviousProfilerSettings current = TRY(read_profiler_settings(client));
    // A capture of an earlier run that never restored: what it replaced is
    // what this one restores, for each setting the server still holds as
    // it left it.
    if (journal) left = journal->left_behind(server);
    previous = left ? settings_before(*left, current) : current;
  }
  // The previous settings reach the data folder before the server changes,
  // so that even a crash in the middle leaves them for the next start.
  if (journal) TRY(journal->record(server, JournalEntry{previous, {0, sample_rate}}));
  if (auto set = mongo::set_profiler_settings(client, 0, sample_rate); !set) {
    // The journal goes back to what it held before.
    if (journal) {
      if (running) {
        (void)journal->record(server, JournalEntry{previous, {0, running->sample_rate}});
      } else if (left) {
        (void)journal->record(server, *left);
        journal->release(server);
      } else {
        (void)journal->forget(server);
      }
    }
    return std::unexpected(std::move(set.error()));
  }
  server_captures().set(server, {running ? running->holders + 1 : 1, previous, sample_rate});
  return BegunCapture{previous, std::make_shared<CaptureHold>(server, journal)};
}

Status end_capture(mongo::Client& client, CaptureHold& hold) {
  auto lock = server_captures().lock_of(hold.server_);
  std::lock_guard guard(*lock);
  if (hold.done_) return {};
  auto running = server_captures().running(hold.server_);
  if (!running) {
    hold.done_ = true;
    return {};
  }
  if (running->holders > 1) {
    --running->holders;
    server_captures().set(hold.server_, *running);
    hold.done_ = true;
    return {};
  }
  TRY(mongo::set_profiler_settings(client, running->previous.slow_ms, running->previous.sample_rate));
  server_captures().erase(hold.server_);
  hold.done_ = true;
  if (hold.journal_) (void)hold.journal_->forget(hold.server_);
  return {};
}

Status restore_captured_settings(mongo::Client& client, const CaptureState& capture) {
  if (capture.hold) return end_capture(client, *capture.hold);
  return mongo::set_profiler_settings(client, capture.previous.slow_ms, capture.previous.sample_rate);
}

CaptureHold::~CaptureHold() {
  auto lock = server_captures().lock_of(server_);
  std::lock_guard guard(*lock);
  if (done_) return;
  auto running = server_captures().running(server_);
  if (!running) return;
  if (running->holders > 1) {
    --running->holders;
    server_captures().set(server_, *running);
    return;
  }
  // The last capture could not put the settings back: a later connection
  // to the server takes that over.
  server_captures().erase(server_);
  if (journal_) journal_->release(server_);
}

}  // namespace mg::monitor
