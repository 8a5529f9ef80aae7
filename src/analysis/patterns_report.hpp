#pragma once
// The query-patterns report: the operations captured by every live monitor
// of an open connection, grouped into patterns, the heaviest 200 kept, and
// for the first 60 with a suggestion, whether the suggested index already
// exists where the pattern ran.
//
// Blocking: index lists are fetched one at a time on the calling thread; no
// lock is held meanwhile. The servers' identities are read beside it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "analysis/pattern_grouping.hpp"
#include "core/timer_queue.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"

namespace mg::analysis {

inline constexpr std::size_t kReportPatterns = 200;
inline constexpr std::size_t kIndexCheckedPatterns = 60;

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

// Counted by server, not by connection: an operation that one server logged
// counts once, however many monitored connections to it read it, and its
// rows name the server once, by the first of those connections. The report
// never waits for a server to say who it is: what is not known yet is read
// beside it (each read ended after a bound on `timers`, when given) and the
// report says which servers it does not know yet.
PatternsReport query_patterns(state::AppState& state, const std::shared_ptr<TimerQueue>& timers = nullptr);

// Empties the captured operations of every live monitor; capture records,
// thresholds and the sampler's memory of lines seen stay.
void query_patterns_clear(state::AppState& state);

}  // namespace mg::analysis
