#pragma once
// The query-patterns report: the operations captured by every live monitor
// of an open connection, grouped into patterns, the heaviest 200 kept, and
// for the first 60 with a suggestion, whether the suggested index already
// exists where the pattern ran.
//
// Blocking: index lists are fetched one at a time on the calling thread; no
// lock is held meanwhile. The servers' identities are read beside it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "analysis/pattern_grouping.hpp"
#include "analysis/slow_op_analysis.hpp"
#include "core/mutex.hpp"
#include "core/timer_queue.hpp"
#include "ipc/reply_spec.hpp"
#include "monitor/server_identity.hpp"
#include "state/app_state.hpp"

namespace mg::analysis {

inline constexpr std::size_t kReportPatterns = 200;
inline constexpr std::size_t kIndexCheckedPatterns = 60;
// How long one read beside a report (a server's identity, an index list)
// may take before it is ended: a server that answers later is read again
// by a later report.
inline constexpr std::chrono::milliseconds kIdentityReadBound{10000};
// Index lists kept at most: past it, those the last report did not want go.
inline constexpr std::size_t kMostIndexLists = 1024;

struct PatternServer {
  std::string conn_id;
  std::string name;
  std::optional<double> slow_ms;
  std::optional<std::int64_t> capture_until_ms;
  std::uint64_t observed = 0;
  // Alike for the connections that reach one server (as the captures tell
  // servers apart); a connection whose server says nothing of itself has
  // one of its own.
  std::string server_id;
  // Whether what the server says of itself is known yet: it is read beside
  // the reports, and until then the connection counts as a server of its
  // own.
  bool server_known = false;
};

struct PatternsReport {
  std::vector<QueryPattern> patterns;
  std::vector<PatternServer> servers;
};

// {"patterns", "servers"}.
const ipc::ReplySpec<PatternServer>& reply_spec(std::type_identity<PatternServer>);
const ipc::ReplySpec<PatternsReport>& reply_spec(std::type_identity<PatternsReport>);
PatternServer json_sample(std::type_identity<PatternServer>);
PatternsReport json_sample(std::type_identity<PatternsReport>);
using ipc::replies::to_json;

// What each open connection's server said of itself, read once per
// connection (two server calls) beside the reports, and kept while the
// connection is open; and the index lists the reports check suggestions
// against, read again beside each report that wants them (one read per
// list at a time) and kept while their connection is open. A report never
// waits for a read: it takes what is known and starts the reads of the
// rest, each in its server's own places and ended after
// kIdentityReadBound.
//
// One per application: its runtime (app/runtime.hpp) makes it and the
// setup hook registers it, so that the report's handler takes it as a
// state. A read under way keeps it alive. Any thread.
class ServerIdentities : public std::enable_shared_from_this<ServerIdentities> {
 public:
  // The client of the open connection with an id, null when none is open.
  using OpenClient = std::function<std::shared_ptr<mongo::Client>(const std::string&)>;

  // The fingerprint of the server of each of `wanted` known now. For those
  // not known, a read is started beside the caller, one per connection at
  // a time, in the monitor looks' share (none when it has no place now: a
  // later report starts it), and ended after kIdentityReadBound on
  // `timers` when given. A server that cannot be read stays unknown and is
  // read again by a later report. What is kept of closed connections goes.
  std::map<std::string, monitor::ServerFingerprint> of(const std::vector<std::string>& wanted, const OpenClient& open,
                                                       const std::shared_ptr<TimerQueue>& timers);

  // A collection of one connection: (connection id, database, collection).
  using IndexKey = std::tuple<std::string, std::string, std::string>;
  // The last index list read of each of `wanted` that a read has ended
  // for (those not read yet are left out), and a new read of each started
  // as above; `group` names a connection's server (monitor::server_group).
  struct IndexRead {
    // Null: the listing failed or listed nothing. Shared by the reports.
    std::shared_ptr<const IndexListing> listing;
  };
  std::map<IndexKey, IndexRead> index_lists(const std::set<IndexKey>& wanted, const OpenClient& open,
                                            const std::function<std::string(const std::string&)>& group,
                                            const std::shared_ptr<TimerQueue>& timers);

  // How long one read may take before it is ended (tests shorten it).
  void set_read_bound(std::chrono::milliseconds bound);

 private:
  void start_read(const std::string& id, const std::shared_ptr<mongo::Client>& client,
                  const std::shared_ptr<TimerQueue>& timers);
  void start_index_read(const IndexKey& key, const std::shared_ptr<mongo::Client>& client, const std::string& group,
                        const std::shared_ptr<TimerQueue>& timers);
  std::chrono::milliseconds read_bound() const;

  mutable Mutex mutex_;
  std::map<std::string, monitor::ServerFingerprint> read_ MG_GUARDED_BY(mutex_);
  // The connections whose server is being read.
  std::set<std::string> reading_ MG_GUARDED_BY(mutex_);
  std::map<IndexKey, IndexRead> indexes_ MG_GUARDED_BY(mutex_);
  std::set<IndexKey> reading_indexes_ MG_GUARDED_BY(mutex_);
  std::chrono::milliseconds bound_ MG_GUARDED_BY(mutex_){kIdentityReadBound};
};

// Counted by server, not by connection: an operation that one server logged
// counts once, however many monitored connections to it read it, and its
// rows name the server once, by the first of those connections. The report
// never waits for a server to say who it is: what is not known yet is read
// beside it (each read ended after a bound on `timers`, when given) and the
// report says which servers it does not know yet.
PatternsReport query_patterns(state::AppState& state, ServerIdentities& identities,
                              const std::shared_ptr<TimerQueue>& timers = nullptr);

// Empties the captured operations of every live monitor; capture records,
// thresholds and the sampler's memory of lines seen stay.
void query_patterns_clear(state::AppState& state);

}  // namespace mg::analysis
