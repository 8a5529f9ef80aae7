#include "monitor/capture_journal.hpp"

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "bson/document.hpp"
#include "bson/json_members.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "data/reply_numbers.hpp"
#include "mongo/operations.hpp"
#include "mongo/profiler_settings.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::monitor {
namespace {

using Json = mg::Json;

// A journal is a handful of entries; anything larger or deeper is not ours.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
constexpr std::size_t kMaxJournalDepth = 8;
// The marks an entry keeps: the one its server may hold, and the one before
// while a change is on its way.
constexpr std::size_t kMaxMarks = 4;

// A server's label is a host name and port; anything much longer is not.
constexpr std::size_t kMaxServerLabel = 1024;
constexpr std::size_t kMaxProcessId = 64;
// The server keeps slowms as a 32-bit integer.
constexpr double kHighestSlowMs = 2147483647.0;
// What a capture of this program sets: slowms 0 and a sample rate it
// clamps to this range, moved by its mark.
constexpr double kLowestCaptureRate = 0.01;
// A mark moves the chosen rate by a whole number of steps of 2^-50 (a few
// units of a double's last place near 1), from 2^20 to 2^37 of them: about
// 37 random bits, an offset from 9.3e-10 to 1.2e-4.
constexpr double kMarkStep = 0x1p-50;
constexpr std::uint64_t kFewestMarkSteps = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostMarkSteps = std::uint64_t{1} << 37;
// A rate a person sets has six decimals or fewer; a mark is at least this
// far from every such rate.
constexpr double kRoundRateUnit = 1e-6;
constexpr double kRoundRateDistance = 1e-10;
// A sample rate read back may differ from the one sent by a rounding of
// its text form, never by a step.
constexpr double kMarkTolerance = 2.5e-16;
// Two start times of one process read at different moments differ by the
// rounding of the server's uptime.
constexpr std::int64_t kStartTolerance = 2000;
// How far the pause between two tries of the open connections grows, as a
// multiple of the first: a server that comes back after an outage gets its
// settings back within a few seconds.
constexpr int kSweepPauseGrowth = 4;
// How long a capture call waits for the driver to find a server it took for
// down before it fails.
constexpr std::chrono::milliseconds kJournalSecondLook{1000};

std::optional<double> number_of(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::int64_t> integer_of(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

bool capture_rate(double rate) { return rate >= kLowestCaptureRate - 1e-6 && rate <= 1.0; }

// The marks of `item[key]`, when it is a short array of numbers in the
// capture range; those that are no capture's marks (round rates) are left
// out, so that they prove nothing.
std::optional<std::vector<double>> marks_of(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::vector<double>{};
  if (!found->is_array() || found->size() > kMaxMarks) return std::nullopt;
  std::vector<double> marks;
  for (const Json& mark : *found) {
    if (!mark.is_number() || !capture_rate(mark.get<double>())) return std::nullopt;
    if (is_capture_mark(mark.get<double>())) marks.push_back(mark.get<double>());
  }
  return marks;
}

// The fingerprint an entry's evidence names; anything ill-typed is unknown.
ServerFingerprint fingerprint_of(const Json& evidence) {
  ServerFingerprint fingerprint;
  if (auto host = evidence.find("host");
      host != evidence.end() && host->is_string() && host->get_ref<const std::string&>().size() <= kMaxServerLabel) {
    fingerprint.host = host->get<std::string>();
  }
  fingerprint.pid = integer_of(evidence, "pid");
  fingerprint.start_ms = integer_of(evidence, "startMs");
  if (auto id = evidence.find("processId");
      id != evidence.end() && id->is_string() && id->get_ref<const std::string&>().size() <= kMaxProcessId) {
    fingerprint.process_id = id->get<std::string>();
  }
  return fingerprint;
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
  if (item.contains("setSlowMs") && number_of(item, "setSlowMs") != 0.0) return std::nullopt;
  if (item.contains("setSampleRate")) {
    auto value = number_of(item, "setSampleRate");
    if (!value || !capture_rate(*value)) return std::nullopt;
  }
  JournalEntry entry;
  entry.server = server->get<std::string>();
  entry.previous = {*slow_ms, *rate};
  entry.at_ms = integer_of(item, "atMs").value_or(0);
  // Only an entry that says what it went by knows its server: one of an
  // older run (a sample rate anyone may set) is offered, never applied.
  auto evidence = item.find("evidence");
  if (evidence == item.end()) return entry;
  if (!evidence->is_object()) return std::nullopt;
  auto marks = evidence->find("marks");
  if (marks == evidence->end() || !marks->is_array() || marks->empty()) return std::nullopt;
  auto own = marks_of(*evidence, "marks");
  auto seen = marks_of(*evidence, "seen");
  if (!own || !seen) return std::nullopt;
  entry.marks = std::move(*own);
  entry.seen = std::move(*seen);
  if (auto handed = evidence->find("handed"); handed != evidence->end() && handed->is_boolean()) {
    entry.handed = handed->get<bool>();
  }
  entry.fingerprint = fingerprint_of(*evidence);
  return entry;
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
    item["setSlowMs"] = 0;
    if (entry.at_ms > 0) item["atMs"] = entry.at_ms;
    if (!entry.marks.empty()) {
      if (!entry.handed) item["setSampleRate"] = entry.marks.back();
      Json evidence = Json::object();
      evidence["marks"] = entry.marks;
      if (!entry.seen.empty()) evidence["seen"] = entry.seen;
      if (entry.handed) evidence["handed"] = true;
      const ServerFingerprint& fingerprint = entry.fingerprint;
      if (!fingerprint.host.empty()) evidence["host"] = fingerprint.host;
      if (fingerprint.pid) evidence["pid"] = *fingerprint.pid;
      if (fingerprint.start_ms) evidence["startMs"] = *fingerprint.start_ms;
      if (!fingerprint.process_id.empty()) evidence["processId"] = fingerprint.process_id;
      item["evidence"] = std::move(evidence);
    }
    captures.push_back(std::move(item));
  }
  Json doc = Json::object();
  doc["captures"] = std::move(captures);
  return doc.dump(2);
}

// Whether a server that holds `current` holds one of `marks`.
bool holds_mark(const PreviousProfilerSettings& current, const std::vector<double>& marks) {
  if (current.slow_ms != 0.0 || !is_capture_mark(current.sample_rate)) return false;
  return std::ranges::any_of(marks,
                             [&](double mark) { return std::fabs(current.sample_rate - mark) <= kMarkTolerance; });
}

// Whether a server holding `current` is under some capture's mark.
bool holds_any_mark(const PreviousProfilerSettings& current) {
  return current.slow_ms == 0.0 && is_capture_mark(current.sample_rate);
}

// Whether a server known by `server` and holding `current` is the one the
// running capture with `marks` and `fingerprint` changed: the mark was set
// moments ago by this copy, and is proof enough unless the fingerprint
// says otherwise.
bool is_under(const ServerName& server, const PreviousProfilerSettings& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint) {
  return judge(server, current, marks, fingerprint, Fingerprint::optional) == Verdict::mine;
}

void keep_last_marks(std::vector<double>& marks) {
  if (marks.size() > kMaxMarks) marks.erase(marks.begin(), marks.end() - kMaxMarks);
}

// The key of the lock that orders the changes to one server's settings: the
// server process's own id where it gives one, else the connection itself. A
// name, an address, even a host, pid and start time may be shared by two
// servers (two containers), and two servers sharing a lock would hold up
// each other's captures; two connections to one server without an id only
// order their changes less strictly (the marks still tell them apart).
std::string server_key(const ServerName& server, const mongo::Client& client) {
  if (!server.fingerprint.process_id.empty()) return "process:" + server.fingerprint.process_id;
  return "connection:" + std::to_string(reinterpret_cast<std::uintptr_t>(&client));
}

}  // namespace

namespace detail {

// One lock per server, held across that server's calls only.
class ServerLocks {
 public:
  struct Held {
    std::shared_ptr<std::mutex> mutex;
    std::unique_lock<std::mutex> lock;
  };
  Held lock(const std::string& key) {
    std::shared_ptr<std::mutex> mutex;
    {
      MutexLock guard(mutex_);
      std::erase_if(locks_, [](const auto& entry) { return entry.second.use_count() == 1; });
      auto& slot = locks_[key];
      if (!slot) slot = std::make_shared<std::mutex>();
      mutex = slot;
    }
    std::unique_lock lock(*mutex);
    return Held{std::move(mutex), std::move(lock)};
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_ MG_GUARDED_BY(mutex_);
};

// The captures of this copy of the program: per group of captures that
// share one server's settings.
class ServerCaptures {
 public:
  struct Running {
    std::string server;  // the label of the first capture
    ServerFingerprint fingerprint;
    std::string key;  // of the server's lock
    std::size_t holders = 0;
    PreviousProfilerSettings previous;
    std::vector<double> marks;  // the last one set last
    std::int64_t at_ms = 0;
    std::vector<double> seen;  // other copies' marks seen on the server
  };

  ServerLocks& locks() { return locks_; }

  std::optional<Running> running(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    return it->second;
  }
  // The group whose mark a server known by `server`, holding `current`,
  // holds.
  std::optional<std::string> holding(const ServerName& server, const PreviousProfilerSettings& current) const {
    MutexLock lock(mutex_);
    for (const auto& [id, running] : running_) {
      if (is_under(server, current, running.marks, running.fingerprint)) return id;
    }
    return std::nullopt;
  }
  void set(const std::string& id, const Running& running) {
    MutexLock lock(mutex_);
    running_[id] = running;
  }
  void erase(const std::string& id) {
    MutexLock lock(mutex_);
    running_.erase(id);
  }
  // Whether the share of a hold (its captures' `id`, its `done` flag) is the
  // last one; any other share is given up here and its hold marked done.
  bool last_share(const std::string& id, bool& done) {
    MutexLock lock(mutex_);
    if (done) return false;
    auto it = running_.find(id);
    if (it != running_.end() && it->second.holders == 1) return true;
    if (it != running_.end()) --it->second.holders;
    done = true;
    return false;
  }
  // Marks a hold done once its settings are back (or nothing is left).
  void finish(const std::string& id, bool& done) {
    MutexLock lock(mutex_);
    running_.erase(id);
    done = true;
  }

 private:
  ServerLocks locks_;
  mutable Mutex mutex_;
  std::map<std::string, Running> running_ MG_GUARDED_BY(mutex_);
};

}  // namespace detail

namespace {

using detail::ServerCaptures;

// The captures without a journal. Never destroyed: a capture's share may go
// as the program exits.
ServerCaptures& unjournaled_captures() {
  static auto* captures = new ServerCaptures;  // NOLINT(cppcoreguidelines-owning-memory)
  return *captures;
}

ServerCaptures& captures_of(CaptureJournal* journal) { return journal ? journal->captures() : unjournaled_captures(); }

// The journal entry of a running group that has set `marks`.
JournalEntry entry_of_running(const ServerCaptures::Running& running, std::vector<double> marks) {
  JournalEntry entry;
  entry.server = running.server;
  entry.previous = running.previous;
  entry.marks = std::move(marks);
  entry.fingerprint = running.fingerprint;
  entry.at_ms = running.at_ms;
  entry.seen = running.seen;
  return entry;
}

Result<bson::Document> capture_call(mongo::Client& client, const bson_t& command) {
  return run_monitoring_command(client, "admin", command, kJournalSecondLook, *real_clock());
}

Status set_settings(mongo::Client& client, double slow_ms, double sample_rate) {
  bson::Document command = mongo::profiler_settings_command(slow_ms, sample_rate);
  TRY(capture_call(client, command.get()));
  return {};
}

// Whether a failed change may have reached the server all the same (the
// answer was lost, not a refusal).
bool may_have_landed(const AppError& error) {
  const std::string& code = error.code();
  return code == "mongo.network" || code == "mongo.timeout" || code == "mongo";
}

// The hello's topologyVersion.processId, when the server gives one.
std::string process_id(mongo::Client& client) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "hello", 1);
  auto reply = run_monitoring_command(client, "admin", command.get());
  if (!reply) return {};
  auto id = get_path(*reply, "topologyVersion.processId");
  if (!id || !BSON_ITER_HOLDS_OID(&*id)) return {};
  char text[25];
  bson_oid_to_string(bson_iter_oid(&*id), text);
  return text;
}

}  // namespace

SameProcess same_process(const ServerFingerprint& a, const ServerFingerprint& b) {
  if (!a.process_id.empty() && !b.process_id.empty()) {
    return a.process_id == b.process_id ? SameProcess::yes : SameProcess::no;
  }
  // Two machines may share a name and two containers a pid and a start
  // second: these tell processes apart, never prove one the same.
  if (!a.host.empty() && !b.host.empty() && a.host != b.host) return SameProcess::no;
  if (a.pid && b.pid && *a.pid != *b.pid) return SameProcess::no;
  if (a.start_ms && b.start_ms && std::llabs(*a.start_ms - *b.start_ms) > kStartTolerance) return SameProcess::no;
  return SameProcess::unknown;
}

Result<ServerName> server_identity(mongo::Client& client) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "serverStatus", 1);
  // The sections that make the reply large are not needed.
  BSON_APPEND_INT32(command.mutable_get(), "metrics", 0);
  BSON_APPEND_INT32(command.mutable_get(), "wiredTiger", 0);
  BSON_APPEND_INT32(command.mutable_get(), "locks", 0);
  auto reply = capture_call(client, command.get());
  // A server that is away or did not answer is not named another way: only
  // a refusal leaves the address to go by.
  if (!reply && reply.error().code() != "mongo.command" && reply.error().code() != "mongo.unauthorized") {
    return std::unexpected(std::move(reply.error()));
  }
  ServerName name;
  name.fingerprint.process_id = process_id(client);
  if (reply) {
    if (auto host = text_at(*reply, "host")) {
      std::string identity = *host;
      if (auto set = text_at(*reply, "repl.setName")) identity += "/" + *set;
      name.label = identity;
      name.own = true;
      name.fingerprint.host = std::move(identity);
      if (auto pid = number_at(*reply, "pid")) name.fingerprint.pid = static_cast<std::int64_t>(*pid);
      auto local = date_at(*reply, "localTime");
      auto uptime_ms = number_at(*reply, "uptimeMillis");
      if (!uptime_ms) {
        if (auto uptime = number_at(*reply, "uptime")) uptime_ms = *uptime * 1000;
      }
      if (local && uptime_ms && std::isfinite(*uptime_ms)) {
        name.fingerprint.start_ms = *local - static_cast<std::int64_t>(*uptime_ms);
      }
      return name;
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
  if (address) {
    name.label = *address;
    return name;
  }
  if (!reply) return std::unexpected(std::move(reply.error()));
  return fail(AppError("other").with_detail("the server does not name its host"));
}

Result<PreviousProfilerSettings> read_profiler_settings(mongo::Client& client) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "profile", -1);
  bson::Document reply = TRY(capture_call(client, command.get()));
  return PreviousProfilerSettings{data::number_member(reply, "slowms").value_or(kAssumedSlowMs),
                                  data::number_member(reply, "sampleRate").value_or(kAssumedSampleRate)};
}

bool settings_a_server_holds(const PreviousProfilerSettings& settings) {
  const double slow_ms = settings.slow_ms;
  const double rate = settings.sample_rate;
  return slow_ms >= 0 && slow_ms <= kHighestSlowMs && std::trunc(slow_ms) == slow_ms && rate >= 0 && rate <= 1.0;
}

double capture_mark(double rate) {
  thread_local std::mt19937_64 random{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  std::uniform_int_distribution<std::uint64_t> steps(kFewestMarkSteps, kMostMarkSteps);
  for (;;) {
    const double offset = static_cast<double>(steps(random)) * kMarkStep;
    // Down from the top of the range, up from anywhere else.
    const double mark = rate > 0.5 ? rate - offset : rate + offset;
    if (is_capture_mark(mark)) return mark;
  }
}

bool is_capture_mark(double rate) {
  if (!std::isfinite(rate) || !capture_rate(rate)) return false;
  const double units = rate / kRoundRateUnit;
  return std::fabs(units - std::round(units)) * kRoundRateUnit > kRoundRateDistance;
}

Verdict judge(const ServerName& server, const PreviousProfilerSettings& current, const std::vector<double>& marks,
              const ServerFingerprint& fingerprint, Fingerprint require_fingerprint) {
  if (!holds_mark(current, marks)) return Verdict::not_mine;
  if (same_process(server.fingerprint, fingerprint) == SameProcess::no) return Verdict::not_mine;
  if (require_fingerprint == Fingerprint::required && !fingerprint.known()) return Verdict::unknown;
  return Verdict::mine;
}

CaptureJournal::CaptureJournal(std::filesystem::path path, FileOps& files)
    : path_(std::move(path)),
      files_(files),
      entries_(read_entries(path_, files_)),
      captures_(std::make_unique<detail::ServerCaptures>()) {}

CaptureJournal::~CaptureJournal() = default;

bool CaptureJournal::stop(std::chrono::milliseconds bound) { return threads_.stop(bound); }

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
  if (!owned_before) changed();
  return {};
}

Status CaptureJournal::forget(const std::string& id) {
  bool was_left = false;
  {
    MutexLock lock(mutex_);
    was_left = !owned_.erase(id);
    if (!entries_.erase(id)) return {};
    ++generation_;
  }
  auto written = write_current();
  if (was_left) changed();
  return written;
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
  {
    MutexLock lock(mutex_);
    if (!owned_.erase(id) || !entries_.contains(id)) return;
  }
  changed();
  sweep_soon();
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

void CaptureJournal::changed() {
  Changed tell;
  {
    MutexLock lock(sweep_mutex_);
    tell = changed_;
  }
  if (tell) tell();
}

void CaptureJournal::watch(Connections connections, Restored restored, Changed changed,
                           std::shared_ptr<const Clock> clock, std::chrono::milliseconds pause) {
  {
    MutexLock lock(sweep_mutex_);
    connections_ = std::move(connections);
    restored_ = std::move(restored);
    changed_ = std::move(changed);
    clock_ = std::move(clock);
    pause_ = pause;
  }
  sweep_soon();
}

void CaptureJournal::sweep_soon() {
  {
    MutexLock lock(sweep_mutex_);
    ++kick_;
    if (sweeping_ || !connections_ || !clock_) return;
    sweeping_ = true;
  }
  auto started = threads_.start("mg-capture-left", [journal = weak_from_this()] {
    if (auto self = journal.lock()) self->sweep_loop();
  });
  if (!started) {
    MutexLock lock(sweep_mutex_);
    sweeping_ = false;
  }
}

void CaptureJournal::sweep_loop() {
  // The pause grows while nothing changes, so that a record no server will
  // ever match costs little; a new record or connection starts it afresh.
  std::uint64_t seen_generation = 0;
  std::chrono::milliseconds grown{0};
  const CancelToken stop = threads_.token();
  for (;;) {
    Connections connections;
    Restored restored;
    std::shared_ptr<const Clock> clock;
    std::chrono::milliseconds pause{};
    {
      MutexLock lock(sweep_mutex_);
      const auto left = left_behind();
      const bool any = std::ranges::any_of(left, [](const auto& entry) { return entry.second.watched(); });
      if (!any || stop.is_cancelled()) {
        sweeping_ = false;
        return;
      }
      connections = connections_;
      restored = restored_;
      clock = clock_;
      if (kick_ != seen_generation || grown.count() == 0) {
        seen_generation = kick_;
        grown = pause_;
      } else {
        grown = std::min(grown * 2, pause_ * kSweepPauseGrowth);
      }
      pause = grown;
    }
    // One try per connection at a time, each on a thread of its own: a
    // server that does not answer holds up only its own try, and stop()
    // ends it.
    for (auto& [listed_id, listed_client] : connections()) {
      // Named copies: a lambda cannot capture a structured binding.
      std::string conn_id = listed_id;
      auto client = listed_client;
      {
        MutexLock lock(sweep_mutex_);
        if (!trying_.insert(conn_id).second) continue;
      }
      auto started = threads_.start("mg-capture-try", [journal = shared_from_this(), conn_id, client, restored] {
        auto done = restore_left_behind(*client, *journal);
        // Stopped meanwhile: the program is going, and nobody is told.
        if (done && *done && restored && !journal->threads_.token().is_cancelled()) restored(conn_id, **done);
        MutexLock lock(journal->sweep_mutex_);
        journal->trying_.erase(conn_id);
      });
      if (!started) {
        MutexLock lock(sweep_mutex_);
        trying_.erase(conn_id);
      }
    }
    if (!clock->sleep_for(pause, stop)) {
      MutexLock lock(sweep_mutex_);
      sweeping_ = false;
      return;
    }
  }
}

void CaptureJournal::connected(mongo::Client& client, std::function<void(const mongo::ProfilerRestore&)> restored) {
  // Which server this is takes server calls: never on the connecting
  // thread, and not at all when nothing is left to restore.
  if (!any_left_behind()) return;
  (void)threads_.start("mg-capture-left", [journal = shared_from_this(), client = client.shared_from_this(),
                                           restored = std::move(restored)] {
    auto done = restore_left_behind(*client, *journal);
    if (journal->threads_.token().is_cancelled()) return;
    if (done && *done && restored) restored(**done);
    journal->sweep_soon();
  });
}

Result<mongo::ProfilerRestore> CaptureJournal::put_back(const std::string& id, mongo::Client& client) {
  std::optional<JournalEntry> entry;
  for (auto& [left_id, left] : left_behind()) {
    if (left_id == id) entry = std::move(left);
  }
  if (!entry) return fail("patterns.noCapture");
  TRY(set_settings(client, entry->previous.slow_ms, entry->previous.sample_rate));
  (void)forget(id);
  return mongo::ProfilerRestore{entry->server, entry->previous.slow_ms, entry->previous.sample_rate};
}

void CaptureJournal::saw(const std::string& id, const PreviousProfilerSettings& now) {
  {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const bool same =
        it->second.now && it->second.now->slow_ms == now.slow_ms && it->second.now->sample_rate == now.sample_rate;
    it->second.now = now;
    it->second.now_at_ms = now_epoch_ms();
    if (same || owned_.contains(id)) return;
  }
  changed();
}

Status CaptureJournal::update(const std::string& id, const JournalEntry& entry) {
  {
    MutexLock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return {};
    it->second = entry;
    ++generation_;
  }
  return write_current();
}

void CaptureJournal::dismiss(const std::string& id) {
  {
    MutexLock lock(mutex_);
    if (owned_.contains(id) || !entries_.contains(id)) return;
  }
  (void)forget(id);
}

Result<std::optional<mongo::ProfilerRestore>> restore_left_behind(mongo::Client& client, CaptureJournal& journal) {
  const ServerName server = TRY(server_identity(client));
  ServerCaptures& captures = journal.captures();
  auto held = captures.locks().lock(server_key(server, client));
  const PreviousProfilerSettings current = TRY(read_profiler_settings(client));
  // A capture of this copy runs there: its settings are its own.
  if (captures.holding(server, current)) return std::nullopt;
  for (auto [id, entry] : journal.left_behind()) {
    if (!entry.watched()) continue;
    const SameProcess process = same_process(server.fingerprint, entry.fingerprint);
    if (process == SameProcess::no) continue;
    if (entry.handed) {
      // Handed back to another copy's capture: that copy puts back what it
      // found; once its mark is gone, nothing is left here.
      const bool gone = !holds_mark(current, entry.marks) && (process == SameProcess::yes || !holds_any_mark(current));
      if (gone) {
        (void)journal.forget(id);
      } else {
        journal.saw(id, current);
      }
      continue;
    }
    const Verdict verdict = judge(server, current, entry.marks, entry.fingerprint, Fingerprint::required);
    if (verdict == Verdict::mine) {
      TRY(set_settings(client, entry.previous.slow_ms, entry.previous.sample_rate));
      (void)journal.forget(id);
      return mongo::ProfilerRestore{entry.server, entry.previous.slow_ms, entry.previous.sample_rate};
    }
    if (verdict == Verdict::unknown) continue;
    if (process == SameProcess::yes && holds_any_mark(current)) {
      // Another copy's capture runs over this one: its end gives this mark
      // back, and the entry waits for it.
      if (!std::ranges::any_of(entry.seen, [&](double mark) { return mark == current.sample_rate; })) {
        entry.seen.push_back(current.sample_rate);
        keep_last_marks(entry.seen);
        (void)journal.update(id, entry);
      }
      journal.saw(id, current);
      continue;
    }
    // The capture's own server process, holding something else by now:
    // someone changed its settings since, or it never took the capture's.
    if (process == SameProcess::yes) {
      (void)journal.forget(id);
      continue;
    }
    // Perhaps its server: what it holds is shown with the entry.
    journal.saw(id, current);
  }
  return std::nullopt;
}

Result<BegunCapture> begin_capture(mongo::Client& client, double sample_rate,
                                   const std::shared_ptr<CaptureJournal>& journal) {
  ServerCaptures& captures = captures_of(journal.get());
  const ServerName server = TRY(server_identity(client));
  const std::string key = server_key(server, client);
  auto held = captures.locks().lock(key);
  const PreviousProfilerSettings current = TRY(read_profiler_settings(client));
  // A server that holds the mark of a running capture is under it, whatever
  // address reached it; any other is a server of its own, whatever it holds.
  const std::optional<std::string> joined = captures.holding(server, current);
  std::optional<ServerCaptures::Running> running;
  if (joined) running = captures.running(*joined);
  std::optional<std::pair<std::string, JournalEntry>> left;
  if (!running && journal) {
    // A capture cut short whose mark the server still holds: what it
    // replaced is what this one restores.
    for (auto& [id, entry] : journal->left_behind()) {
      if (entry.has_evidence() &&
          judge(server, current, entry.marks, entry.fingerprint, Fingerprint::required) == Verdict::mine) {
        left.emplace(id, std::move(entry));
        break;
      }
    }
  }
  const std::string id = running ? *joined : left ? left->first : uuid_v4();
  ServerCaptures::Running group;
  if (running) {
    group = *running;
  } else if (left) {
    group = {left->second.server, left->second.fingerprint, key, 0, left->second.previous, left->second.marks,
             left->second.at_ms,  left->second.seen};
  } else {
    group = {server.label, {}, key, 0, current, {}, now_epoch_ms(), {}};
    // Another copy of the program captures there: what it found is not
    // known here, and what this capture puts back is that copy's capture.
    if (holds_any_mark(current)) group.seen.push_back(current.sample_rate);
  }
  if (server.fingerprint.known() || !group.fingerprint.known()) group.fingerprint = server.fingerprint;
  const std::vector<double> marks_before = group.marks;
  const double mark = capture_mark(sample_rate);
  group.marks.push_back(mark);
  keep_last_marks(group.marks);
  auto entry_of_group = [](const ServerCaptures::Running& g, std::vector<double> marks) {
    return entry_of_running(g, std::move(marks));
  };
  // The previous settings and the mark reach the data folder before the
  // server changes, so that even a crash in the middle leaves them for the
  // next start.
  if (journal) TRY(journal->record(id, entry_of_group(group, group.marks)));
  if (auto set = set_settings(client, 0, mark); !set) {
    if (journal) {
      if (may_have_landed(set.error())) {
        // The server may hold the new mark: the entry keeps it, and a
        // fresh capture's entry goes to the open connections.
        if (!running) journal->release(id);
      } else if (running || left) {
        (void)journal->record(id, entry_of_group(group, marks_before));
        if (left) journal->release(id);
      } else {
        (void)journal->forget(id);
      }
    }
    return std::unexpected(std::move(set.error()));
  }
  group.holders = running ? running->holders + 1 : 1;
  captures.set(id, group);
  return BegunCapture{group.previous, std::make_shared<CaptureHold>(id, journal)};
}

Status end_capture(mongo::Client& client, CaptureHold& hold) {
  ServerCaptures& captures = captures_of(hold.journal_.get());
  if (!captures.last_share(hold.id_, hold.done_)) return {};
  // The last capture: who the server is now, read before its lock is taken
  // (a server that is away fails here at once).
  const ServerName server = TRY(server_identity(client));
  auto group = captures.running(hold.id_);
  if (!group) return {};
  auto held = captures.locks().lock(group->key);
  // Another capture may have joined while the lock was free.
  if (!captures.last_share(hold.id_, hold.done_)) return {};
  group = captures.running(hold.id_);
  if (!group) return {};
  const PreviousProfilerSettings current = TRY(read_profiler_settings(client));
  const SameProcess process = same_process(server.fingerprint, group->fingerprint);
  if (is_under(server, current, group->marks, group->fingerprint)) {
    TRY(set_settings(client, group->previous.slow_ms, group->previous.sample_rate));
    if (!group->seen.empty() && holds_any_mark(group->previous)) {
      // What was put back is another copy's capture: that copy puts back
      // what it found. Until its mark is gone, the entry says so.
      captures.finish(hold.id_, hold.done_);
      if (hold.journal_) {
        JournalEntry handed = entry_of_running(*group, {group->previous.sample_rate});
        handed.previous = {kAssumedSlowMs, kAssumedSampleRate};
        handed.seen.clear();
        handed.handed = true;
        handed.now = group->previous;
        handed.now_at_ms = now_epoch_ms();
        (void)hold.journal_->record(hold.id_, handed);
        hold.journal_->release(hold.id_);
      }
      return {};
    }
  } else if (holds_any_mark(current) && process != SameProcess::no) {
    // Another copy captured over this one (its previous settings are this
    // capture's mark): its end puts this mark back, and the open
    // connections then put back what this capture found.
    captures.finish(hold.id_, hold.done_);
    if (hold.journal_) {
      JournalEntry entry = entry_of_running(*group, group->marks);
      entry.seen.push_back(current.sample_rate);
      keep_last_marks(entry.seen);
      (void)hold.journal_->record(hold.id_, entry);
      hold.journal_->saw(hold.id_, current);
      hold.journal_->release(hold.id_);
    }
    return {};
  } else if (process != SameProcess::yes) {
    // Not a server that can be told to be the capture's: the connection
    // may reach another one by now.
    return fail(AppError("patterns.otherServer").with_detail(server.label));
  }
  // Back, or the capture's own server holds other settings by now (someone
  // changed them): nothing of the capture is left to undo.
  captures.finish(hold.id_, hold.done_);
  if (hold.journal_) (void)hold.journal_->forget(hold.id_);
  return {};
}

Status restore_captured_settings(mongo::Client& client, const CaptureState& capture) {
  if (capture.hold) return end_capture(client, *capture.hold);
  return set_settings(client, capture.previous.slow_ms, capture.previous.sample_rate);
}

CaptureHold::~CaptureHold() {
  ServerCaptures& captures = captures_of(journal_.get());
  if (!captures.last_share(id_, done_)) return;
  // The last capture could not put the settings back: the open
  // connections to the server take that over.
  captures.finish(id_, done_);
  if (journal_) journal_->release(id_);
}

}  // namespace mg::monitor
