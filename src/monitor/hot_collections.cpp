/*
 * Ranks namespaces by how much server time they gained between two readings of the top command.
 * metrics_top fetches one reading and parse_top_result turns it into a map of cumulative totals;
 * hot_collections then compares two such maps. The caller keeps the earlier map and measures the
 * time between the two, since nothing is remembered here.
 */
#include "monitor/hot_collections.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "core/json.hpp"

#include "bson/elements.hpp"
#include "mongo/operations.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::monitor {

const ipc::ReplySpec<HotCollection>& reply_spec(std::type_identity<HotCollection>) {
  using namespace ipc::replies;
  using H = HotCollection;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const ipc::ReplySpec<H> spec{
      "HotCollection",
      {field("ns", &H::ns), field("load", &H::load, "Share of the time of all busy namespaces, 0..1."),
       field("reads", &H::reads, "Read-lock operations per second."),
       field("writes", &H::writes, "Write-lock operations per second.")}};
  return spec;
}

HotCollection json_sample(std::type_identity<HotCollection>) { return {"shop.orders", 0.5, 12, 3}; }

TopTotalsMap parse_top_result(bson::DocumentView reply) {
  TopTotalsMap out;
  auto totals = document_at(reply, "totals");
  // No totals gives an empty map, which hot_collections, given it as the previous reading, answers
  // with an empty list.
  if (!totals) return out;
  for (const bson_iter_t& it : bson::elements(*totals)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&it)) continue;
    const std::string_view key = bson::key_of(it);
    if (key == "note") continue;
    auto entry = bson::child_of(it);
    if (!entry) continue;
    out[std::string(key)] = TopTotals{number_or_zero(*entry, "total.time"), number_or_zero(*entry, "readLock.count"),
                                      number_or_zero(*entry, "writeLock.count")};
  }
  return out;
}

Result<TopTotalsMap> metrics_top(mongo::Client& client) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "top", 1);
  bson::Document reply = TRY(run_monitoring_command(client, "admin", command.get()));
  return parse_top_result(reply);
}

namespace {

// The dot is part of each prefix, so a database named "administration" is not taken for "admin".
bool internal_namespace(std::string_view ns) {
  return ns.starts_with("admin.") || ns.starts_with("local.") || ns.starts_with("config.");
}

// The negated test also catches a NaN elapsed time. A counter that went backwards, as after a
// server restart, gives 0 and not a negative rate.
double per_second(double delta, double elapsed) {
  if (!(elapsed > 0)) return 0;
  const double rate = delta / elapsed;
  return (std::isnan(rate) || rate < 0) ? 0.0 : rate;
}

}  // namespace

// Works in two passes because a load needs the sum of all gains: gains of 300 and 100 make a total
// of 400 and loads of 0.75 and 0.25.
std::vector<HotCollection> hot_collections(const TopTotalsMap& current, const TopTotalsMap& previous,
                                           double elapsed_secs) {
  struct Kept {
    HotCollection hot;
    double gained;
  };
  std::vector<Kept> kept;
  if (previous.empty()) return {};
  for (const auto& [ns, now] : current) {
    if (internal_namespace(ns)) continue;
    auto before = previous.find(ns);
    if (before == previous.end()) continue;
    const double gained = now.time - before->second.time;
    // Written as a negation so that a NaN gain is dropped along with zero and negative ones; one
    // NaN would spoil the total and every load.
    if (!(gained > 0)) continue;
    kept.push_back(Kept{HotCollection{ns, 0, per_second(now.reads - before->second.reads, elapsed_secs),
                                      per_second(now.writes - before->second.writes, elapsed_secs)},
                        gained});
  }
  double total = 0;
  for (const Kept& k : kept) total += k.gained;
  std::vector<HotCollection> out;
  out.reserve(kept.size());
  for (Kept& k : kept) {
    k.hot.load = total > 0 ? k.gained / total : 0;
    out.push_back(std::move(k.hot));
  }
  // The totals' table has no order of its own: equal loads go by name.
  std::sort(out.begin(), out.end(), [](const HotCollection& a, const HotCollection& b) {
    const auto order = std::strong_order(a.load, b.load);
    return order != 0 ? order > 0 : a.ns < b.ns;
  });
  // Loads were shared out before this cut, so with more than ten busy namespaces those returned
  // add up to less than 1.
  if (out.size() > 10) out.resize(10);
  return out;
}

}  // namespace mg::monitor
