/*
 * Groups the program's own server calls by server and limits how long they may wait. server_group
 * derives the group name that spawn_for_server passes to a share, and CallBound supplies a token
 * that a timer or an outer cancellation cancels.
 */
#include "monitor/own_calls.hpp"

#include <algorithm>
#include <vector>

#include "mongo/connection_string.hpp"
#include "state/app_state.hpp"

namespace mg::monitor {

std::string server_group(std::string_view uri) {
  const mongo::ConnectionString parsed(uri);
  std::vector<std::string> hosts = parsed.hosts();
  if (hosts.empty()) return std::string(uri);
  // Sorted so that the order of hosts in the string does not matter: b:1 and a:1 with replicaSet
  // rs0 give "a:1,b:1/rs0".
  std::ranges::sort(hosts);
  std::string group = parsed.is_srv() ? "srv:" : "";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i != 0) group += ',';
    group += hosts[i];
  }
  for (const mongo::ConnectionOption& option : parsed.options()) {
    if (option.named("replicaSet")) group += "/" + std::string(option.raw_value);
  }
  return group;
}

std::string server_group_of(const state::AppState& state, std::string_view conn_id) {
  return state.connections.with_read([&](const auto& map) {
    auto it = map.find(std::string(conn_id));
    return it == map.end() ? std::string() : server_group(it->second.uri.view());
  });
}

bool spawn_for_server(WorkShares* work, CallerKind kind, const std::string& server, Share::Task task,
                      const CancelToken& cancel) {
  return work != nullptr && work->of(kind).spawn(std::move(task), cancel, server);
}

CallBound::CallBound(const std::shared_ptr<TimerQueue>& timers, std::chrono::milliseconds bound)
    : bound_(bound), timers_(timers) {
  if (const CancelToken* outer = ThreadCancel::current()) {
    outer_ = *outer;
    // Both callbacks hold a copy of the token, not this, so one that fires late does not touch a
    // destroyed CallBound.
    linked_.emplace(*outer, [token = token_] { token.cancel(); });
  }
  if (timers) timer_ = timers->at(timers->clock().now() + bound, [token = token_] { token.cancel(); });
}

CallBound::~CallBound() { end(); }

void CallBound::end() {
  if (!timer_) return;
  // The queue is held weakly and may be gone already; then there is no timer left to cancel.
  if (auto timers = timers_.lock()) (void)timers->cancel(*timer_);
  timer_.reset();
}

AppError CallBound::explain(AppError error) const {
  if (!passed()) return error;
  return AppError("mongo.timeout")
      .with_detail("the server did not answer within " + std::to_string(bound_.count()) + " ms");
}

std::chrono::milliseconds cycle_bound(std::chrono::milliseconds interval) {
  // 200 ms gives 600 ms, raised to 1 s; 5 s gives 15 s; 30 s gives 90 s, lowered to 60 s.
  return std::clamp<std::chrono::milliseconds>(interval * 3, std::chrono::seconds(1), std::chrono::minutes(1));
}

}  // namespace mg::monitor
