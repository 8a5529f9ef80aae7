#pragma once
// The collections that kept the server busiest between two top readings.
//
// Thread-safety: pure values and functions; metrics_top leases one
// connection for its one command and may run on any thread.

#include <string>
#include <vector>

#include "core/json_fwd.hpp"

#include "bson/document.hpp"
#include "core/error.hpp"
#include "core/name_table.hpp"
#include "ipc/reply_spec.hpp"
#include "mongo/client.hpp"

namespace mg::monitor {

// The cumulative figures of one namespace since the server started.
struct TopTotals {
  double time = 0;    // "total.time"
  double reads = 0;   // "readLock.count"
  double writes = 0;  // "writeLock.count"
};

using TopTotalsMap = NameMap<TopTotals>;

struct HotCollection {
  std::string ns;
  double load = 0;    // share of the time gained by all qualifying namespaces, 0..1
  double reads = 0;   // read-lock operations per second
  double writes = 0;  // write-lock operations per second
};

// {"ns", "load", "reads", "writes"}.
const ipc::ReplySpec<HotCollection>& reply_spec(std::type_identity<HotCollection>);
HotCollection json_sample(std::type_identity<HotCollection>);
using ipc::replies::to_json;

// The namespaces of a top reply's "totals" ("note" and non-document entries
// skipped; a namespace met twice keeps the later figures).
TopTotalsMap parse_top_result(bson::DocumentView reply);

// Runs {"top": 1} on "admin" and reads the totals.
// Errors: "conn.notConnected" once the client is shut down; the driver's.
Result<TopTotalsMap> metrics_top(mongo::Client& client);

// At most 10 namespaces whose total time grew since `previous`, busiest
// first; namespaces of the admin, local and config databases are left out,
// and so is a namespace the previous totals lack. Rates are per second over
// `elapsed_secs`, never negative, and 0 when no time passed.
std::vector<HotCollection> hot_collections(const TopTotalsMap& current, const TopTotalsMap& previous,
                                           double elapsed_secs);

}  // namespace mg::monitor
