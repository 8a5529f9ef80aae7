#pragma once
// Opening a connection: the probe that turns a connection string into a live
// driver client and a short summary of the server, and the registration of a
// probed client in the connection registry.
//
// Both block their thread for as long as the server takes to answer (up to
// the server-selection timeout per command: 10 seconds unless the string
// sets another); run them on a worker thread. They take no lock while they
// wait.

#include <bson/bson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "mongo/client.hpp"
#include "state/app_state.hpp"

namespace mg::connections {

// What the interface shows of a server.
struct ServerInfo {
  std::string version;   // buildInfo's "version", "?" when it has none
  std::string topology;  // "Sharded", "ReplicaSet" or "Standalone"
  std::vector<std::string> hosts;
  std::optional<std::string> set_name;
};
// {"version", "topology", "hosts", "setName"}; setName null when absent.
const ipc::ReplySpec<ServerInfo>& reply_spec(std::type_identity<ServerInfo>);
ServerInfo json_sample(std::type_identity<ServerInfo>);

// The summary read from the replies of "hello" and "buildInfo". Fields that
// are missing or of another type are no error: they give "?", no hosts, no
// set name and "Standalone".
ServerInfo server_info_from_replies(const bson_t& hello, const bson_t& build_info);

struct ProbedServer {
  std::shared_ptr<mongo::Client> client;
  ServerInfo info;
};

// Creates a client from `uri` with `options` (application name "Mossgate"
// and their connect and server-selection timeouts unless the string sets
// them), then
// runs {"hello": 1} and {"buildInfo": 1} on "admin", in that order.
// On failure no client survives. Errors are the driver's, converted
// ("mongo.invalidArgument", "mongo.dns", "mongo.unreachable", "mongo.auth",
// "mongo.command", ...), with the string's password masked in the detail;
// "noThread" at once when the system refuses the threads with which the
// driver watches the servers.
Result<ProbedServer> probe_server(std::string_view uri, const mongo::ClientOptions& options = {});

// The result of connect and connect_saved.
struct ConnectResult {
  std::string conn_id;
  std::string name;
  ServerInfo server;
};
// {"connId", "name", "server"}.
const ipc::ReplySpec<ConnectResult>& reply_spec(std::type_identity<ConnectResult>);
ConnectResult json_sample(std::type_identity<ConnectResult>);
using ipc::replies::to_json;

// The display name of a connection: `name` when it holds a character that is
// not white space (kept as given), otherwise the host list of `uri`.
std::string display_name(const std::optional<std::string>& name, std::string_view uri);

// Probes `uri` and, when that succeeds, registers the client under a new
// connection id (a random version 4 UUID) with the display name and the
// string itself, password included. On failure the registry is unchanged.
Result<ConnectResult> connect_and_register(state::AppState& state, std::string_view uri,
                                           const std::optional<std::string>& name, const mongo::ClientOptions& options);

}  // namespace mg::connections
