#include "monitor/capture_journal_file.hpp"

#include <cmath>

#include "bson/json_members.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"

namespace mg::monitor {
namespace {

using Json = mg::Json;

// A journal is a handful of entries; anything larger or deeper is not ours.
constexpr std::size_t kMaxJournalBytes = 1 << 20;
constexpr std::size_t kMaxJournalDepth = 8;

// A server's label is a host name and port; anything much longer is not.
constexpr std::size_t kMaxServerLabel = 1024;
constexpr std::size_t kMaxProcessId = 64;
// The server keeps slowms as a 32-bit integer.
constexpr double kHighestSlowMs = 2147483647.0;
// What a capture of this program sets: slowms 0 and a sample rate it
// clamps to this range, moved by its mark.
constexpr double kLowestCaptureRate = 0.01;
// A rate a person sets has six decimals or fewer; a mark is at least this
// far from every such rate.
constexpr double kRoundRateUnit = 1e-6;
constexpr double kRoundRateDistance = 1e-10;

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
  if (!found->is_array() || found->size() > kMaxJournalMarks) return std::nullopt;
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

}  // namespace

bool settings_a_server_holds(const PreviousProfilerSettings& settings) {
  const double slow_ms = settings.slow_ms;
  const double rate = settings.sample_rate;
  return slow_ms >= 0 && slow_ms <= kHighestSlowMs && std::trunc(slow_ms) == slow_ms && rate >= 0 && rate <= 1.0;
}

bool is_capture_mark(double rate) {
  if (!std::isfinite(rate) || !capture_rate(rate)) return false;
  const double units = rate / kRoundRateUnit;
  return std::fabs(units - std::round(units)) * kRoundRateUnit > kRoundRateDistance;
}

std::map<std::string, JournalEntry> read_journal_entries(const std::filesystem::path& path, FileOps& files) {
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

}  // namespace mg::monitor
