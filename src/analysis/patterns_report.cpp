#include "analysis/patterns_report.hpp"

#include "bson/json_members.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include "analysis/handlers.hpp"
#include "core/json.hpp"
#include "core/name_table.hpp"

#include "analysis/index_suggestion.hpp"
#include "analysis/slow_op_analysis.hpp"
#include "bson/extended_json.hpp"
#include "core/executor.hpp"
#include "core/mutex.hpp"
#include "core/timer_queue.hpp"
#include "monitor/capture_journal.hpp"
#include "monitor/own_calls.hpp"
#include "monitor/perf_monitor.hpp"

namespace mg::analysis {
namespace {

constexpr double kAssumedSlowMs = 100;

struct OpenConnection {
  std::string name;
  std::shared_ptr<mongo::Client> client;
  // The group of its server's places (monitor::server_group).
  std::string server;
};

using MonitorList = std::vector<std::pair<std::string, std::shared_ptr<monitor::PerfMonitor>>>;

MonitorList collect_monitors(state::AppState& state) {
  return state.monitors.with([](auto& monitors) {
    MonitorList live;
    for (const auto& [conn_id, monitor] : monitors) {
      if (monitor->live()) live.emplace_back(conn_id, monitor);
    }
    return live;
  });
}

// The wanted keys of a suggestion. Its text is written by the grouping as
// JSON; a text that does not read as a key document wants nothing, and the
// check then finds no index rather than calling every index "existing".
std::optional<bson::Document> wanted_keys(const PatternSuggestion& suggestion) {
  auto json = bson::parse_json_text(suggestion.keys, bson::JsonParseLimits{bson::kMaxDepth, nullptr});
  if (!json || !json->is_object() || json->empty()) return std::nullopt;
  auto doc = bson::from_json(*json);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The collections whose index lists the check of `patterns` wants: those of
// the targets of the first kIndexCheckedPatterns patterns with a suggestion.
std::set<ServerIdentities::IndexKey> wanted_lists(const std::vector<QueryPattern>& patterns) {
  std::set<ServerIdentities::IndexKey> wanted;
  std::size_t checked = 0;
  for (const QueryPattern& pattern : patterns) {
    if (!pattern.suggestion) continue;
    if (checked++ == kIndexCheckedPatterns) break;
    for (const PatternDatabase& target : pattern.databases) wanted.emplace(target.conn_id, target.db, pattern.coll);
  }
  return wanted;
}

// Marks each target of the checked patterns from the lists known: a list
// not read yet leaves the target "not checked" (indexCheckFailed), as a
// listing that failed does, until a later report knows it.
void check_indexes(std::vector<QueryPattern>& patterns,
                   const std::map<ServerIdentities::IndexKey, ServerIdentities::IndexRead>& lists) {
  std::size_t checked = 0;
  for (QueryPattern& pattern : patterns) {
    if (!pattern.suggestion) continue;
    if (checked++ == kIndexCheckedPatterns) break;
    const std::optional<bson::Document> wanted = wanted_keys(*pattern.suggestion);
    for (PatternDatabase& target : pattern.databases) {
      auto it = lists.find(std::make_tuple(target.conn_id, target.db, pattern.coll));
      if (it == lists.end() || !it->second.listing) {
        target.index_check_failed = true;
        continue;
      }
      const IndexListing& listing = *it->second.listing;
      target.existing_index.reset();
      if (!wanted) continue;
      for (const IndexKeys& index : listing.indexes) {
        if (index_has_prefix(index.keys, *wanted)) {
          target.existing_index = index.name;
          break;
        }
      }
      // Not among the indexes read, and the rest could not be read.
      if (!target.existing_index && listing.partial) target.index_check_failed = true;
    }
  }
}

}  // namespace

std::map<std::string, monitor::ServerFingerprint> ServerIdentities::of(const std::vector<std::string>& wanted,
                                                                       const OpenClient& open,
                                                                       const std::shared_ptr<TimerQueue>& timers) {
  std::map<std::string, monitor::ServerFingerprint> known;
  std::vector<std::pair<std::string, std::shared_ptr<mongo::Client>>> unread;
  {
    MutexLock lock(mutex_);
    std::erase_if(read_, [&](const auto& entry) { return open(entry.first) == nullptr; });
    for (const std::string& id : wanted) {
      auto client = open(id);
      if (!client) continue;
      if (auto it = read_.find(id); it != read_.end()) {
        known.emplace(id, it->second);
      } else if (reading_.insert(id).second) {
        unread.emplace_back(id, std::move(client));
      }
    }
  }
  for (auto& [id, client] : unread) start_read(id, client, timers);
  return known;
}

void ServerIdentities::start_read(const std::string& id, const std::shared_ptr<mongo::Client>& client,
                                  const std::shared_ptr<TimerQueue>& timers) {
  // Bound to the read's thread: ending it ends the read's server calls.
  const CancelToken bound;
  // The read keeps the table it fills until it has gone, run or not.
  auto self = shared_from_this();
  // The connection's read is over when the task goes, run or not.
  std::shared_ptr<void> over(nullptr, [self, id](void*) {
    MutexLock lock(self->mutex_);
    self->reading_.erase(id);
  });
  auto read = [self, id, client, bound, over = std::move(over)] {
    auto name = monitor::server_identity(*client);
    if (!name || bound.is_cancelled()) return;
    MutexLock lock(self->mutex_);
    self->read_.insert_or_assign(id, name->fingerprint);
  };
  if (!spawn_work(client->work(), CallerKind::monitor_look, std::move(read), bound)) return;
  if (timers) (void)timers->at(timers->clock().now() + read_bound(), [bound] { bound.cancel(); });
}

void ServerIdentities::set_read_bound(std::chrono::milliseconds bound) {
  MutexLock lock(mutex_);
  bound_ = bound;
}

std::chrono::milliseconds ServerIdentities::read_bound() const {
  MutexLock lock(mutex_);
  return bound_;
}

std::map<ServerIdentities::IndexKey, ServerIdentities::IndexRead> ServerIdentities::index_lists(
    const std::set<IndexKey>& wanted, const OpenClient& open,
    const std::function<std::string(const std::string&)>& group, const std::shared_ptr<TimerQueue>& timers) {
  std::map<IndexKey, IndexRead> known;
  std::vector<std::pair<IndexKey, std::shared_ptr<mongo::Client>>> unread;
  {
    MutexLock lock(mutex_);
    const bool over = indexes_.size() > kMostIndexLists;
    std::erase_if(indexes_, [&](const auto& entry) {
      return open(std::get<0>(entry.first)) == nullptr || (over && !wanted.contains(entry.first));
    });
    for (const IndexKey& key : wanted) {
      auto client = open(std::get<0>(key));
      if (!client) continue;
      if (auto it = indexes_.find(key); it != indexes_.end()) known.emplace(key, it->second);
      // Read again for the next report: an index made meanwhile shows there.
      if (reading_indexes_.insert(key).second) unread.emplace_back(key, std::move(client));
    }
  }
  for (auto& [key, client] : unread) start_index_read(key, client, group(std::get<0>(key)), timers);
  return known;
}

void ServerIdentities::start_index_read(const IndexKey& key, const std::shared_ptr<mongo::Client>& client,
                                        const std::string& group, const std::shared_ptr<TimerQueue>& timers) {
  // Bound to the read's thread: ending it ends the read's server calls.
  const CancelToken bound;
  auto self = shared_from_this();
  // The list's read is over when the task goes, run or not.
  std::shared_ptr<void> over(nullptr, [self, key](void*) {
    MutexLock lock(self->mutex_);
    self->reading_indexes_.erase(key);
  });
  auto read = [self, key, client, bound, over = std::move(over)] {
    IndexListing listing = fetch_index_keys(*client, std::get<1>(key), std::get<2>(key));
    if (bound.is_cancelled()) return;
    IndexRead done;
    // A listing that failed lists nothing: "not checked".
    if (!listing.indexes.empty()) done.listing = std::make_shared<const IndexListing>(std::move(listing));
    MutexLock lock(self->mutex_);
    self->indexes_.insert_or_assign(key, std::move(done));
  };
  if (!monitor::spawn_for_server(client->work(), CallerKind::monitor_look, group, std::move(read), bound)) return;
  if (timers) (void)timers->at(timers->clock().now() + read_bound(), [bound] { bound.cancel(); });
}

namespace {

// Whether two fingerprints are of one server as far as a count can tell:
// the evidence both hold agrees, as for the captures.
bool counted_alike(const monitor::ServerFingerprint& a, const monitor::ServerFingerprint& b) {
  return monitor::same_process(a, b) == monitor::SameProcess::yes;
}

// The server id of each connection: connections whose servers count alike
// share the id of the first of them.
std::map<std::string, std::string> server_ids(const std::vector<std::string>& conn_ids,
                                              const std::map<std::string, monitor::ServerFingerprint>& prints) {
  std::map<std::string, std::string> ids;
  std::vector<std::pair<std::string, monitor::ServerFingerprint>> groups;
  for (const std::string& conn_id : conn_ids) {
    auto print = prints.find(conn_id);
    std::string id = conn_id;
    if (print != prints.end()) {
      auto group = std::ranges::find_if(groups, [&](const auto& g) { return counted_alike(g.second, print->second); });
      if (group != groups.end()) {
        id = group->first;
      } else {
        groups.emplace_back(conn_id, print->second);
      }
    }
    ids.emplace(conn_id, std::move(id));
  }
  return ids;
}

// An operation the server logged once is read by the monitor of every
// connection to that server: it counts once, for the server, under the
// first of its connections (whose name its rows, its script and its index
// checks go by). An operation whose log line is not known counts as read.
void count_once_by_server(std::vector<ObservedOp>& observed, const std::map<std::string, std::string>& ids,
                          const NameMap<OpenConnection>& connections) {
  std::set<std::pair<std::string, std::uint64_t>> counted;
  std::erase_if(observed, [&](ObservedOp& seen) {
    auto id = ids.find(seen.conn_id);
    const std::string& server = id == ids.end() ? seen.conn_id : id->second;
    if (seen.op.line_key && !counted.emplace(server, *seen.op.line_key).second) return true;
    if (server != seen.conn_id) {
      seen.conn_id = server;
      if (auto open = connections.find(server); open != connections.end()) seen.name = open->second.name;
    }
    return false;
  });
}

}  // namespace

const ipc::ReplySpec<PatternServer>& reply_spec(std::type_identity<PatternServer>) {
  using namespace ipc::replies;
  using S = PatternServer;
  static const ipc::ReplySpec<S> spec{
      "PatternServer",
      {field("connId", &S::conn_id), field("name", &S::name), field("slowMs", &S::slow_ms),
       field("captureUntilMs", &S::capture_until_ms), field("observed", &S::observed),
       field("serverId", &S::server_id, "Alike for the connections that reach one server."),
       field("serverKnown", &S::server_known,
             "Whether the server has been read yet; until then its serverId is its connection's own.")}};
  return spec;
}

PatternServer json_sample(std::type_identity<PatternServer>) {
  return {"c1", "Shop", 100, 1765700060000, 4, "c1", true};
}

const ipc::ReplySpec<PatternsReport>& reply_spec(std::type_identity<PatternsReport>) {
  using namespace ipc::replies;
  static const ipc::ReplySpec<PatternsReport> spec{
      "PatternsReport", {field("patterns", &PatternsReport::patterns), field("servers", &PatternsReport::servers)}};
  return spec;
}

PatternsReport json_sample(std::type_identity<PatternsReport>) {
  return {{json_sample(std::type_identity<QueryPattern>{})}, {json_sample(std::type_identity<PatternServer>{})}};
}

PatternsReport query_patterns(state::AppState& state, ServerIdentities& identities,
                              const std::shared_ptr<TimerQueue>& timers) {
  NameMap<OpenConnection> connections;
  state.connections.with_read([&](const auto& map) {
    for (const auto& [id, entry] : map) {
      connections.emplace(id, OpenConnection{entry.name, entry.client, monitor::server_group(entry.uri.view())});
    }
  });
  PatternsReport report;
  std::vector<ObservedOp> observed;
  for (const auto& [conn_id, monitor] : collect_monitors(state)) {
    auto open = connections.find(conn_id);
    if (open == connections.end()) continue;
    const std::optional<double> threshold = monitor->slow_threshold();
    std::vector<monitor::SlowOp> ops = monitor->copy_captured_ops();
    report.servers.push_back({conn_id, open->second.name, threshold, monitor->capture_active(), ops.size(), {}, false});
    for (monitor::SlowOp& op : ops) {
      observed.push_back({std::move(op), conn_id, open->second.name, threshold.value_or(kAssumedSlowMs)});
    }
  }
  std::vector<std::string> monitored;
  monitored.reserve(report.servers.size());
  for (const PatternServer& server : report.servers) monitored.push_back(server.conn_id);
  const auto prints = identities.of(
      monitored,
      [&](const std::string& id) {
        auto open = connections.find(id);
        return open == connections.end() ? nullptr : open->second.client;
      },
      timers);
  const auto ids = server_ids(monitored, prints);
  for (PatternServer& server : report.servers) {
    server.server_id = ids.at(server.conn_id);
    server.server_known = prints.contains(server.conn_id);
  }
  count_once_by_server(observed, ids, connections);
  report.patterns = group_query_patterns(observed);
  if (report.patterns.size() > kReportPatterns) report.patterns.resize(kReportPatterns);
  const auto lists = identities.index_lists(
      wanted_lists(report.patterns),
      [&](const std::string& id) {
        auto open = connections.find(id);
        return open == connections.end() ? nullptr : open->second.client;
      },
      [&](const std::string& id) {
        auto open = connections.find(id);
        return open == connections.end() ? std::string() : open->second.server;
      },
      timers);
  check_indexes(report.patterns, lists);
  return report;
}

void query_patterns_clear(state::AppState& state) {
  for (const auto& [conn_id, monitor] : collect_monitors(state)) monitor->clear_captured_ops();
}

ipc::Answer<PatternsReport> query_patterns_command(ipc::Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto identities = ARG(in.state<ServerIdentities>("identities"));
  return query_patterns(*state, *identities, in.app().state<TimerQueue>());
}

ipc::Answer<void> query_patterns_clear_command(ipc::Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  query_patterns_clear(*state);
  return {};
}

}  // namespace mg::analysis
