/*
 * Opens, tests, lists and closes connections and runs single commands on them, with the handlers
 * that expose this to the command table. A handler fetches the shared state objects it needs, then
 * calls the plain function that does the work. Opening first completes the URI from the vault or
 * the saved store, then probes the server and registers the client under a new id. Later calls
 * find the client by that id, and closing takes the entry out before the client is closed.
 */
#include "connections/connection_commands.hpp"

#include <memory>
#include <vector>

#include "core/json.hpp"

#include "bson/extended_json.hpp"
#include "connections/handlers.hpp"
#include "connections/saved_commands.hpp"
#include "ipc/events.hpp"
#include "ipc/record.hpp"
#include "mongo/operations.hpp"
#include "mongo/profiler_settings.hpp"
#include "platform/env.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "state/close_hooks.hpp"

namespace mg::connections {
namespace {

// Removes the registry entry of `conn_id` and returns its client, if any.
std::shared_ptr<mongo::Client> unregister(state::AppState& state, std::string_view conn_id) {
  // The client is moved out before the erase, so the caller shuts it down after the write lock is
  // released. Of two threads closing the same id, just one gets the client; the other gets null.
  return state.connections.with_write([&](auto& map) -> std::shared_ptr<mongo::Client> {
    auto it = map.find(std::string(conn_id));
    if (it == map.end()) return nullptr;
    std::shared_ptr<mongo::Client> client = std::move(it->second.client);
    map.erase(it);
    return client;
  });
}

}  // namespace

Result<ConnectResult> connect(state::AppState& state, vault::VaultState& vault, std::string uri,
                              const std::optional<std::string>& name, const std::optional<std::string>& saved_id,
                              const mongo::ClientOptions& options) {
  std::string resolved = TRY(resolve_connection_uri(vault, std::move(uri), saved_id));
  // The result is held in a variable so that the completed URI, which may contain the password, is
  // wiped on success and failure alike.
  auto result = connect_and_register(state, resolved, name, options);
  secure_zero(resolved.data(), resolved.size());
  return result;
}

Result<ConnectResult> connect_saved(SavedStore& store, state::AppState& state, vault::VaultState& vault,
                                    std::string_view id, const Clock& clock, const mongo::ClientOptions& options) {
  // The lambda bounds the vault lock: it is released when the lookup returns, before the wait for
  // the server below.
  auto record = [&] {
    auto contents = vault.lock();
    return store.saved_connection_with_password(*contents, id);
  }();
  if (!record) return fail(std::move(record).error());
  auto opened = connect_and_register(state, record->uri, record->name, options);
  // Wiped before `opened` is checked, so the failure path does not leave the password in this
  // string either.
  secure_zero(record->uri.data(), record->uri.size());
  if (!opened) return fail(std::move(opened).error());
  // The last use is recorded only once the server has answered. By then the id is already in the
  // map, so another thread may have removed it; unregister then returns null and there is nothing
  // left to shut down.
  if (auto touched = store.touch_last_used(id, clock); !touched) {
    if (auto client = unregister(state, opened->conn_id)) client->shutdown();
    return fail(std::move(touched).error());
  }
  return opened;
}

Result<ServerInfo> test_connection(vault::VaultState& vault, std::string uri,
                                   const std::optional<std::string>& saved_id) {
  std::string resolved = TRY(resolve_connection_uri(vault, std::move(uri), saved_id));
  auto probed = probe_server(resolved);
  secure_zero(resolved.data(), resolved.size());
  if (!probed) return fail(std::move(probed).error());
  // This client was never put in the registry, so no later disconnect could reach it; it has to be
  // shut down here.
  probed->client->shutdown();
  return std::move(probed->info);
}

void disconnect(state::AppState& state, std::string_view conn_id) {
  // The monitor and the registry entry go together under the monitors lock
  // (lock order: monitors, then connections), so no monitor of this
  // connection can start afterwards. What the subsystems registered for the
  // connection's close (a capture's restore, a server call; the monitor's
  // end) runs after the lock is released, while the client still works.
  std::shared_ptr<monitor::PerfMonitor> removed;
  // Both pointers live outside the lambda so that the objects outlast the lock. The monitor
  // reference held here is dropped on return, after the hooks have run and the client is closed.
  std::shared_ptr<mongo::Client> client;
  state.monitors.with([&](auto& monitors) {
    if (auto it = monitors.find(std::string(conn_id)); it != monitors.end()) {
      removed = std::move(it->second);
      monitors.erase(it);
    }
    client = unregister(state, conn_id);
  });
  // Runs for an unknown id as well; `client` is null in that case and the close below is skipped.
  state::run_close_hooks(state, conn_id);
  // Commands still running on the connection keep their leases and finish;
  // the pool goes with the last of them. New calls no longer find the id.
  if (client) client->close();
}

const ipc::ReplySpec<ActiveConnection>& reply_spec(std::type_identity<ActiveConnection>) {
  using namespace ipc::replies;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The strings are the JSON keys the interface reads.
  static const ipc::ReplySpec<ActiveConnection> spec{
      "ActiveConnection", {field("connId", &ActiveConnection::conn_id), field("name", &ActiveConnection::name)}};
  return spec;
}

ActiveConnection json_sample(std::type_identity<ActiveConnection>) { return {"3f2a", "Shop"}; }

// Copies ids and names under the read lock, so the list is a snapshot: a connection in it may be
// closed by the time the caller uses it.
std::vector<ActiveConnection> list_active_connections(const state::AppState& state) {
  return state.connections.with_read([](const auto& map) {
    std::vector<ActiveConnection> out;
    out.reserve(map.size());
    for (const auto& [id, entry] : map) out.push_back({id, entry.name});
    return out;
  });
}

Result<mg::Json> run_command(const state::AppState& state, std::string_view conn_id, std::string_view db,
                             std::string_view command) {
  // Parsing comes first, so a syntax error is reported even when the connection is gone.
  // Conversion to BSON follows the lookup, so a missing connection is reported ahead of a
  // conversion error.
  query::Document parsed = TRY(query::parse_shell_object(command));
  // The shared pointer keeps the client object alive through the call even if another thread
  // disconnects the id meanwhile.
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  bson::Document document = TRY(query::to_bson(parsed));
  bson::Document reply = TRY(mongo::run_command(*client, db, *document));
  // Relaxed mode writes an Int32 1 as plain 1, not as {"$numberInt": "1"}.
  return bson::to_json(reply.get(), bson::JsonMode::relaxed);
}

// Command handlers (rows in connections/commands.cpp) and their argument
// records.

namespace decode = ipc::decode;
namespace record = ipc::record;

// Maps JSON keys to members, for example "savedId" to saved_id. The two optional members are
// passed on to connect as they are.
const record::RecordSpec<ConnectArgs>& record_spec(std::type_identity<ConnectArgs>) {
  static const record::RecordSpec<ConnectArgs> spec{
      "ConnectArgs",
      {record::required("uri", &ConnectArgs::uri, decode::text),
       record::optional("name", &ConnectArgs::name, decode::text),
       record::optional("savedId", &ConnectArgs::saved_id, decode::text)}};
  return spec;
}

const record::RecordSpec<TestConnectionArgs>& record_spec(std::type_identity<TestConnectionArgs>) {
  static const record::RecordSpec<TestConnectionArgs> spec{
      "TestConnectionArgs",
      {record::required("uri", &TestConnectionArgs::uri, decode::text),
       record::optional("savedId", &TestConnectionArgs::saved_id, decode::text)}};
  return spec;
}

const record::RecordSpec<ConnIdArgs>& record_spec(std::type_identity<ConnIdArgs>) {
  static const record::RecordSpec<ConnIdArgs> spec{"ConnIdArgs",
                                                   {record::required("connId", &ConnIdArgs::conn_id, decode::text)}};
  return spec;
}

const record::RecordSpec<RunCommandArgs>& record_spec(std::type_identity<RunCommandArgs>) {
  static const record::RecordSpec<RunCommandArgs> spec{
      "RunCommandArgs",
      {record::required("connId", &RunCommandArgs::conn_id, decode::text),
       record::required("db", &RunCommandArgs::db, decode::text),
       record::required("command", &RunCommandArgs::command, decode::text)}};
  return spec;
}

using ipc::Answer;
using ipc::Invocation;

namespace {

// A pattern capture of an earlier run that never restored its server's
// profiler settings is undone on the first connection to that server.
void restore_left_capture(const Invocation& in, const state::AppState& state, std::string_view conn_id) {
  // A missing journal is not an error here: the connection is already open, and its result is
  // returned unchanged.
  auto journal = in.app().state<mongo::ProfilerJournal>();
  if (!journal) return;
  std::shared_ptr<mongo::Client> client;
  // Only the pointer is copied under the read lock; the journal is called after its release. No
  // client means that the connection was closed in between.
  state.connections.with_read([&](const auto& map) {
    if (auto it = map.find(std::string(conn_id)); it != map.end()) client = it->second.client;
  });
  if (!client) return;
  // The callback owns its app handle and its copy of the id, so it does not depend on this call's
  // references.
  journal->connected(*client, [app = in.app(), conn_id = std::string(conn_id)](const mongo::ProfilerRestore& done) {
    ipc::emit(app, ipc::CaptureRestored{conn_id, done.server, done.slow_ms, done.sample_rate});
  });
}

}  // namespace

Answer<ConnectResult> connect_command(Invocation& in, ConnectArgs args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto options = ARG(in.state<mongo::ClientOptions>("client options"));
  auto result = connect(*state, *vault, std::move(args.uri), args.name, args.saved_id, *options);
  // Needs the new connection id, so it runs on success only. It returns nothing and cannot turn an
  // opened connection into an error.
  if (result) restore_left_capture(in, *state, result->conn_id);
  return result;
}

Answer<ConnectResult> connect_saved_command(Invocation& in, const SavedIdArgs& args) {
  auto store = ARG(in.state<SavedStore>("app"));
  auto state = ARG(in.state<state::AppState>("state"));
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  auto env = ARG(in.state<platform::Env>("env"));
  auto options = ARG(in.state<mongo::ClientOptions>("client options"));
  // The time of use comes from the environment's clock, which lets the caller decide what time is
  // recorded.
  auto result = connect_saved(*store, *state, *vault, args.id, *env->clock, *options);
  if (result) restore_left_capture(in, *state, result->conn_id);
  return result;
}

Answer<ServerInfo> test_connection_command(Invocation& in, TestConnectionArgs args) {
  auto vault = ARG(in.state<vault::VaultState>("vault"));
  return test_connection(*vault, std::move(args.uri), args.saved_id);
}

// Closing an id that is not open also answers with success, so repeating the command does no harm.
Answer<void> disconnect_command(Invocation& in, const ConnIdArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  disconnect(*state, args.conn_id);
  return {};
}

Answer<std::vector<ActiveConnection>> list_active_connections_command(Invocation& in) {
  auto state = ARG(in.state<state::AppState>("state"));
  return list_active_connections(*state);
}

Answer<ipc::JsonDocument> run_command_command(Invocation& in, const RunCommandArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  // A failure from parsing, lookup or the server leaves through TRY; only a reply is wrapped as
  // the document type that the table row declares.
  return ipc::JsonDocument{TRY(run_command(*state, args.conn_id, args.db, args.command))};
}

}  // namespace mg::connections
