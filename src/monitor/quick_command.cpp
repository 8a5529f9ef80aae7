#include "monitor/quick_command.hpp"

#include <bson/bson.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/clock.hpp"
#include "core/thread_set.hpp"
#include "mongo/operations.hpp"
#include "mongo/topology.hpp"

namespace mg::monitor {

namespace {

enum class Target { none_up, usual_path };

// The driver checks a server it marked down only at its slow heartbeat,
// unless a server selection asks for a check: a dropped connection would
// otherwise read as an outage for seconds. So a reading that fails, or that
// finds no server up, has the driver look again at once (one look per
// client at a time, off the caller's thread); the next reading then sees
// the server as it is. Whether a client's servers were ever seen up, and
// whether a look of it is under way, the client keeps (mongo::Client).

// The id of the server a command of the connection goes to, when the driver
// knows it; otherwise whether any server is up at all.
std::variant<std::uint32_t, Target> target_server(mongo::Lease& lease) {
  std::optional<std::uint32_t> chosen;
  bool any_up = false;
  bool balanced = false;
  for (const mongo::KnownServer& server : mongo::known_servers(lease)) {
    const std::string& type = server.type;
    if (type == "Unknown" || type == "PossiblePrimary") continue;
    any_up = true;
    if (type == "LoadBalancer") balanced = true;
    if (!chosen && (type == "Standalone" || type == "RSPrimary" || type == "Mongos")) chosen = server.id;
  }
  if (!any_up) return lease.owner().seen_up() ? Target::none_up : Target::usual_path;
  lease.owner().mark_seen_up();
  if (balanced || !chosen) return Target::usual_path;
  return *chosen;
}

// A failure after which the driver may have marked the server down.
bool lost_server(const AppError& error) {
  const std::string& code = error.code();
  return code == "mongo.network" || code == "mongo.timeout" || code == "mongo.unreachable";
}

// Has the driver check the servers of `client` now, on a thread of its
// looks (none when it has no threads for them): a server selection that
// finds none up asks the driver's monitors for an immediate check and waits
// for its outcome (at most the selection timeout). A look cannot be cut
// short; the owner of the threads knows when it has ended. The lease it
// holds keeps the client alive until then.
void look_again(mongo::Client& client) {
  const std::shared_ptr<ThreadSet>& looks = client.looks();
  if (!looks || !client.begin_look()) return;
  auto lease = client.lease();
  if (!lease) {
    client.end_look();
    return;
  }
  auto held = std::make_shared<mongo::Lease>(std::move(*lease));
  const auto started = looks->start("mg-look-again", [held] {
    mongo::look_at_servers(*held);
    held->owner().end_look();
  });
  if (!started) client.end_look();
}

}  // namespace

Result<bson::Document> run_monitoring_command(mongo::Client& client, std::string_view db, const bson_t& command) {
  mongo::Lease lease = TRY(client.lease());
  const auto target = target_server(lease);
  if (const Target* path = std::get_if<Target>(&target)) {
    if (*path == Target::none_up) {
      look_again(lease.owner());
      return fail(AppError("mongo.unreachable").with_detail(std::string(kNoServerUp)));
    }
    auto reply = mongo::run_command(lease, db, command);
    // A reply came from a server: this client has had one up, even when the
    // driver had not listed it yet (a command sent right after connecting).
    if (reply) lease.owner().mark_seen_up();
    return reply;
  }
  bson::Document opts;
  BSON_APPEND_INT32(opts.mutable_get(), "serverId", static_cast<std::int32_t>(std::get<std::uint32_t>(target)));
  auto reply = mongo::run_command(lease, db, command, &opts.get());
  if (!reply && lost_server(reply.error())) look_again(lease.owner());
  return reply;
}

}  // namespace mg::monitor

namespace mg::monitor {

Result<bson::Document> run_monitoring_command(mongo::Client& client, std::string_view db, const bson_t& command,
                                              std::chrono::milliseconds recheck, const Clock& clock) {
  const auto until = clock.now() + recheck;
  const CancelToken never;
  for (;;) {
    {
      mongo::Lease lease = TRY(client.lease());
      const auto target = target_server(lease);
      const Target* path = std::get_if<Target>(&target);
      if (!path || *path != Target::none_up) break;
      look_again(lease.owner());
    }
    if (clock.now() >= until) break;
    clock.sleep_for(std::chrono::milliseconds(50), never);
  }
  return run_monitoring_command(client, db, command);
}

}  // namespace mg::monitor
