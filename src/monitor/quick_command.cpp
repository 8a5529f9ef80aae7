#include "monitor/quick_command.hpp"

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "mongo/operations.hpp"

namespace mg::monitor {

namespace {

enum class Target { none_up, usual_path };

// The clients whose servers were seen up here at least once. The driver
// lists only the servers it knows to be up, so an empty list means "down"
// only for a client that had one; a new client's list is empty until its
// first check, and its commands take the usual path then.
class SeenUp {
 public:
  void add(const mongo::Client& client) {
    std::lock_guard lock(mutex_);
    std::erase_if(seen_, [](const auto& entry) { return entry.second.expired(); });
    seen_[&client] = client.weak_from_this();
  }
  bool contains(const mongo::Client& client) const {
    std::lock_guard lock(mutex_);
    auto it = seen_.find(&client);
    // The same address may belong to a newer client: compare the owners.
    const std::weak_ptr<const mongo::Client> self = client.weak_from_this();
    return it != seen_.end() && !it->second.expired() && !it->second.owner_before(self) &&
           !self.owner_before(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<const mongo::Client*, std::weak_ptr<const mongo::Client>> seen_;
};

SeenUp& seen_up() {
  static SeenUp seen;
  return seen;
}

// The id of the server a command of the connection goes to, when the driver
// knows it; otherwise whether any server is up at all.
std::variant<std::uint32_t, Target> target_server(mongo::Lease& lease) {
  std::size_t count = 0;
  mongoc_server_description_t** servers = mongoc_client_get_server_descriptions(lease.get(), &count);
  std::optional<std::uint32_t> chosen;
  bool any_up = false;
  bool balanced = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string type = mongoc_server_description_type(servers[i]);
    if (type == "Unknown" || type == "PossiblePrimary") continue;
    any_up = true;
    if (type == "LoadBalancer") balanced = true;
    if (!chosen && (type == "Standalone" || type == "RSPrimary" || type == "Mongos")) {
      chosen = mongoc_server_description_id(servers[i]);
    }
  }
  mongoc_server_descriptions_destroy_all(servers, count);
  if (!any_up) return seen_up().contains(lease.owner()) ? Target::none_up : Target::usual_path;
  seen_up().add(lease.owner());
  if (balanced || !chosen) return Target::usual_path;
  return *chosen;
}

}  // namespace

Result<bson::Document> run_monitoring_command(mongo::Client& client, std::string_view db, const bson_t& command) {
  mongo::Lease lease = TRY(client.lease());
  const auto target = target_server(lease);
  if (const Target* path = std::get_if<Target>(&target)) {
    if (*path == Target::none_up) return fail(AppError("mongo.unreachable").with_detail(std::string(kNoServerUp)));
    auto reply = mongo::run_command(lease, db, command);
    // A reply came from a server: this client has had one up, even when the
    // driver had not listed it yet (a command sent right after connecting).
    if (reply) seen_up().add(lease.owner());
    return reply;
  }
  bson::Document opts;
  BSON_APPEND_INT32(opts.mutable_get(), "serverId", static_cast<std::int32_t>(std::get<std::uint32_t>(target)));
  return mongo::run_command(lease, db, command, &opts.get());
}

}  // namespace mg::monitor
