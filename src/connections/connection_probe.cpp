/*
 * Contacts a server, works out what kind it is, and registers the connection when asked. A probe
 * creates a client, starts its monitors, sends "hello" and then "buildInfo", and condenses both
 * replies into a short description. The probe hands back the live client with that description, so
 * registering reuses it instead of connecting again. Errors from the client and its commands pass
 * through one place that takes the password out.
 */
#include "connections/connection_probe.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/json.hpp"

#include "connections/connection_secret.hpp"
#include "connections/saved_commands.hpp"
#include "core/uuid.hpp"
#include "mongo/document.hpp"
#include "mongo/operations.hpp"

namespace mg::connections {
namespace {

// A missing member and one of another type both give nullopt. The copy goes by length, so the text
// need not end at its first NUL.
std::optional<std::string> string_member(const bson_t& doc, const char* key) {
  bson_iter_t it;
  if (!bson_iter_init_find(&it, &doc, key) || !BSON_ITER_HOLDS_UTF8(&it)) return std::nullopt;
  uint32_t length = 0;
  const char* text = bson_iter_utf8(&it, &length);
  return std::string(text, length);
}

// U8_NEXT moves `i` past one code point and sets `c` negative for malformed UTF-8, which counts as
// visible here. Empty text and "  " give false; " a" gives true at the second code point.
bool shows_a_character(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): inside ICU's own macro
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

// The server takes the command's name from the first key, here the only one: "hello" gives {hello:
// 1}.
bson::Document single_command(const char* name) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), name, 1);
  return command;
}

}  // namespace

const ipc::ReplySpec<ServerInfo>& reply_spec(std::type_identity<ServerInfo>) {
  using namespace ipc::replies;
  using S = ServerInfo;
  static const ipc::ReplySpec<S> spec{"ServerInfo",
                                      {field("version", &S::version), field("topology", &S::topology),
                                       field("hosts", &S::hosts), field("setName", &S::set_name)}};
  return spec;
}

ServerInfo json_sample(std::type_identity<ServerInfo>) {
  return {"8.0.4", "ReplicaSet", {"db1:27017", "db2:27017"}, "rs0"};
}

// Works on the replies alone, without a connection. A missing "msg" compares unequal to
// "isdbgrid", so the choice falls to whether "setName" is present.
ServerInfo server_info_from_replies(const bson_t& hello, const bson_t& build_info) {
  ServerInfo info;
  info.set_name = string_member(hello, "setName");
  // A router answers "isdbgrid" whatever else it reports.
  if (string_member(hello, "msg") == "isdbgrid") {
    info.topology = "Sharded";
  } else if (info.set_name) {
    info.topology = "ReplicaSet";
  } else {
    info.topology = "Standalone";
  }
  bson_iter_t it;
  bson_iter_t hosts;
  // Without a "hosts" array the list stays empty, and entries that are not strings are skipped.
  if (bson_iter_init_find(&it, &hello, "hosts") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &hosts)) {
    while (bson_iter_next(&hosts)) {
      if (!BSON_ITER_HOLDS_UTF8(&hosts)) continue;
      uint32_t length = 0;
      const char* text = bson_iter_utf8(&hosts, &length);
      info.hosts.emplace_back(text, length);
    }
  }
  // "?" stands in for a version that is absent or not a string, so the probe does not fail over
  // it.
  info.version = string_member(build_info, "version").value_or("?");
  return info;
}

Result<ProbedServer> probe_server(std::string_view uri, const mongo::ClientOptions& options) {
  // Runs before a client exists, so a URI refused here causes no network traffic.
  TRY(check_userinfo_encoded(uri));
  // TRY returns from this lambda, not from probe_server, so each failure inside it reaches the
  // without_password call below.
  auto probe = [&]() -> Result<ProbedServer> {
    std::shared_ptr<mongo::Client> client = TRY(mongo::Client::create(uri, options));
    // Without its monitors the pool would wait out its selection time and
    // then say that the server cannot be reached.
    TRY(client->start_monitors());
    // "buildInfo" is not sent when "hello" failed; a failure drops the
    // client, which closes its pool.
    bson::Document hello = TRY(mongo::run_command(*client, "admin", single_command("hello").get()));
    bson::Document build_info = TRY(mongo::run_command(*client, "admin", single_command("buildInfo").get()));
    ServerInfo info = server_info_from_replies(hello.get(), build_info.get());
    // The client is moved out still running; from here the caller has to register it or shut it
    // down.
    return ProbedServer{std::move(client), std::move(info)};
  };
  auto probed = probe();
  if (!probed) return fail(without_password(std::move(probed).error(), uri));
  return probed;
}

const ipc::ReplySpec<ConnectResult>& reply_spec(std::type_identity<ConnectResult>) {
  using namespace ipc::replies;
  using C = ConnectResult;
  static const ipc::ReplySpec<C> spec{
      "ConnectResult", {field("connId", &C::conn_id), field("name", &C::name), field("server", &C::server)}};
  return spec;
}

ConnectResult json_sample(std::type_identity<ConnectResult>) {
  return {"3f2a", "Shop", json_sample(std::type_identity<ServerInfo>{})};
}

// A name made only of whitespace counts as no name. A usable one is returned as typed, surrounding
// spaces included.
std::string display_name(const std::optional<std::string>& name, std::string_view uri) {
  if (name && shows_a_character(*name)) return *name;
  return default_connection_name(uri);
}

Result<ConnectResult> connect_and_register(state::AppState& state, std::string_view uri,
                                           const std::optional<std::string>& name,
                                           const mongo::ClientOptions& options) {
  // A failed probe returns here, before an id is made or the map is touched.
  ProbedServer probed = TRY(probe_server(uri, options));
  ConnectResult result{uuid_v4(), display_name(name, uri), std::move(probed.info)};
  // The name is copied because the result still needs it, while the client moves into the entry.
  // The entry also keeps the full URI, wrapped as a SecretString.
  state::ConnectionEntry entry{result.name, SecretString(uri), std::move(probed.client)};
  // The write lock is held for the insertion only, not during the probe. From here on other
  // threads can find the connection, even before the caller has the id.
  state.connections.with_write([&](auto& map) { map.emplace(result.conn_id, std::move(entry)); });
  return result;
}

}  // namespace mg::connections
