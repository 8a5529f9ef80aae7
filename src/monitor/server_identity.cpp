#include "monitor/server_identity.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "bson/document.hpp"
#include "data/reply_numbers.hpp"
#include "mongo/operations.hpp"
#include "mongo/profiler_settings.hpp"
#include "mongo/topology.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::monitor {
namespace {

// Two start times of one process read at different moments differ by the
// rounding of the server's uptime.
constexpr std::int64_t kStartTolerance = 2000;
// How long a capture call waits for the driver to find a server it took for
// down before it fails.
constexpr std::chrono::milliseconds kJournalSecondLook{1000};

Result<bson::Document> capture_call(mongo::Client& client, const bson_t& command) {
  return run_monitoring_command(client, "admin", command, kJournalSecondLook, *real_clock());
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

// The hosts of the connection string the client was made from, sorted.
std::string reached_address(mongo::Client& client) {
  auto lease = client.lease();
  if (!lease) return {};
  std::vector<std::string> hosts = mongo::named_hosts(*lease);
  std::ranges::sort(hosts);
  std::string address;
  for (const std::string& host : hosts) address += (address.empty() ? "" : ",") + host;
  return address;
}

}  // namespace

SameProcess same_process(const ServerFingerprint& a, const ServerFingerprint& b) {
  if (!a.process_id.empty() && !b.process_id.empty()) {
    return a.process_id == b.process_id ? SameProcess::yes : SameProcess::no;
  }
  if (!a.host.empty() && !b.host.empty() && a.host != b.host) return SameProcess::no;
  if (a.pid && b.pid && *a.pid != *b.pid) return SameProcess::no;
  if (a.start_ms && b.start_ms && std::llabs(*a.start_ms - *b.start_ms) > kStartTolerance) return SameProcess::no;
  // One process by all it says of itself on both sides. Two containers may
  // still share a name, a pid and a start second: what a capture writes is
  // decided by its mark as well, never by this alone.
  const auto whole = [](const ServerFingerprint& f) { return !f.host.empty() && f.pid && f.start_ms; };
  return whole(a) && whole(b) ? SameProcess::yes : SameProcess::unknown;
}

bool same_process_id(const ServerFingerprint& a, const ServerFingerprint& b) {
  return !a.process_id.empty() && a.process_id == b.process_id;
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
  name.address = reached_address(client);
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
  std::optional<std::string> address;
  for (const mongo::KnownServer& server : mongo::known_servers(lease)) {
    if (server.type == "Unknown") continue;
    address = server.address;
    break;
  }
  if (address) {
    name.label = *address;
    return name;
  }
  if (!reply) return std::unexpected(std::move(reply.error()));
  return fail(AppError("other").with_detail("the server does not name its host"));
}

Result<ProfilerReading> read_profiler_settings(mongo::Client& client) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "profile", -1);
  bson::Document reply = TRY(capture_call(client, command.get()));
  return ProfilerReading{data::number_member(reply, "slowms"), data::number_member(reply, "sampleRate")};
}

Status write_profiler_settings(mongo::Client& client, double slow_ms, double sample_rate) {
  bson::Document command = mongo::profiler_settings_command(slow_ms, sample_rate);
  TRY(capture_call(client, command.get()));
  return {};
}

}  // namespace mg::monitor
