#pragma once
// The connection commands: open, test, list and close connections, and run
// one server command on an open connection.
//
// Each is the body of an asynchronous command and blocks its worker thread
// while the server answers. The vault's lock is taken only around the
// lookup of a saved password, never across a wait for the network and never
// together with a lock of the application state.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "connections/connection_probe.hpp"
#include "connections/saved_store.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"
#include "vault/vault_state.hpp"

namespace mg::connections {

// Opens `uri`, completed with the password stored under `saved_id` when the
// string has a user but no password. Errors: "vault.missing",
// "vault.locked" (before any server is contacted); the probe's errors.
// The client is made with `options` (the application's, as the state of
// that type).
Result<ConnectResult> connect(state::AppState& state, vault::VaultState& vault, std::string uri,
                              const std::optional<std::string>& name, const std::optional<std::string>& saved_id,
                              const mongo::ClientOptions& options);

// Opens the saved connection `id` under its saved name and records its last
// use. When recording fails, the connection just opened is closed again
// before the error is returned, so no connection stays open that the
// interface was never told about.
// Errors: "conn.savedNotFound", "vault.missing", "vault.locked", the store's
// "io" and "json", the probe's errors. The time of the use is read on
// `clock` (the Env's). The client is made with `options`, as for connect.
Result<ConnectResult> connect_saved(SavedStore& store, state::AppState& state, vault::VaultState& vault,
                                    std::string_view id, const Clock& clock, const mongo::ClientOptions& options);

// Probes `uri` (completed as for connect) and closes the client again.
// Nothing is registered.
Result<ServerInfo> test_connection(vault::VaultState& vault, std::string uri,
                                   const std::optional<std::string>& saved_id);

// Closes a connection: removes its monitor and its registry entry, runs the
// hooks registered for its close (a running query-pattern capture puts its
// profiler settings back, a failure of that being ignored; then the monitor
// ends), and closes the client without waiting for commands in flight: they
// finish on their leases, the pool is destroyed when the last lease
// returns, and new calls get "conn.notConnected" at once. An id that is not
// open changes nothing. Never fails.
void disconnect(state::AppState& state, std::string_view conn_id);

// One open connection as listed.
struct ActiveConnection {
  std::string conn_id;
  std::string name;
};
// {"connId", "name"}.
const ipc::ReplySpec<ActiveConnection>& reply_spec(std::type_identity<ActiveConnection>);
ActiveConnection json_sample(std::type_identity<ActiveConnection>);
using ipc::replies::to_json;

// Every open connection, in no particular order.
std::vector<ActiveConnection> list_active_connections(const state::AppState& state);

// Parses `command` (shell syntax; blank is the empty document) and runs it
// on database `db` of the connection. Returns the reply in relaxed Extended
// JSON, keys in the reply's order.
// Errors: "parse." (checked first), "conn.notConnected", the driver's.
Result<mg::Json> run_command(const state::AppState& state, std::string_view conn_id, std::string_view db,
                             std::string_view command);

}  // namespace mg::connections
