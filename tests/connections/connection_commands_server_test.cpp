// The connection commands against the test server, called through the
// command table as the interface calls them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "connections/saved_commands.hpp"
#include "data/command_harness.hpp"
#include "mongo/operations.hpp"
#include "monitor/perf_monitor.hpp"
#include "state/close_hooks.hpp"
#include "vault/vault_commands.hpp"

namespace mg::data::testing {
namespace {

bool is_uuid_v4(const std::string& text) {
  static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, form);
}

// The test server's "host:port".
std::string host_of(const std::string& uri) {
  auto start = uri.find("://") + 3;
  return uri.substr(start, uri.find('/', start) - start);
}

// The test server's address with a user (and a password) in PLAIN form,
// which the test server accepts with any credentials.
std::string with_user(const std::string& uri, const std::string& userinfo) {
  return "mongodb://" + userinfo + "@" + host_of(uri) + "/?authMechanism=PLAIN";
}

class ConnectionCommands : public ::testing::Test {
 protected:
  CommandHarness harness_;
  std::string uri_ = mg::testing::test_server_uri();

  void create_vault(bool locked) {
    vault::vault_create(*harness_.store, *harness_.vault, "password1", false).value();
    if (locked) vault::vault_lock(*harness_.vault).value();
  }
  std::string entry_uri(const std::string& conn_id) {
    return harness_.state->connections.with_read(
        [&](const auto& map) { return std::string(map.at(conn_id).uri.view()); });
  }
};

TEST_F(ConnectionCommands, ConnectListAndDisconnect) {
  Json first = harness_.ok("connect", {{"uri", uri_}, {"name", " mine "}});
  Json second = harness_.ok("connect", {{"uri", uri_}, {"name", "  "}});
  ASSERT_TRUE(first.is_object() && second.is_object());
  const std::string a = first["connId"].get<std::string>();
  const std::string b = second["connId"].get<std::string>();
  EXPECT_TRUE(is_uuid_v4(a)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(first["name"], " mine ");
  EXPECT_EQ(second["name"], host_of(uri_));
  const Json& server = first["server"];
  EXPECT_EQ(server["topology"], "Standalone");
  EXPECT_EQ(server["hosts"], Json::array());
  EXPECT_TRUE(server["setName"].is_null());
  EXPECT_TRUE(server["version"].is_string() && server["version"] != "?") << server.dump();
  EXPECT_EQ(first.dump().find("\"server\""), first.dump().rfind("\"server\""));

  Json listed = harness_.ok("list_active_connections", Json::object());
  std::set<std::string> ids;
  for (const Json& item : listed) ids.insert(item["connId"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{a, b}));

  EXPECT_TRUE(harness_.ok("disconnect", {{"connId", a}}).is_null());
  EXPECT_EQ(harness_.ok("list_active_connections", Json::object()).dump(),
            Json::array({{{"connId", b}, {"name", host_of(uri_)}}}).dump());
  // A closed or unknown id is no error, and a closed id is no longer usable.
  EXPECT_TRUE(harness_.ok("disconnect", {{"connId", a}}).is_null());
  EXPECT_TRUE(harness_.ok("disconnect", {{"connId", "nope"}}).is_null());
  EXPECT_EQ(harness_.error_code("run_command", {{"connId", a}, {"db", "admin"}, {"command", "{ping: 1}"}}),
            "conn.notConnected");
  // Ids compare exactly.
  std::string upper = b;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(harness_.error_code("run_command", {{"connId", upper}, {"db", "admin"}, {"command", "{ping: 1}"}}),
            "conn.notConnected");
  harness_.ok("disconnect", {{"connId", b}});
  EXPECT_EQ(harness_.open_connections(), 0u);
}

TEST_F(ConnectionCommands, ProbeFailuresRegisterNothing) {
  struct Case {
    std::string uri;
    const char* code;
  };
  const Case cases[] = {
      {"mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=300", "mongo.unreachable"},
      {"postgres://u:s3cretpw@h/", "mongo.invalidArgument"},
      {"mongodb://u:s3cretpw@127.0.0.1:1/?tls=maybe", "mongo.invalidArgument"},
      {"mongodb+srv://u:s3cretpw@cluster0.nowhere.invalid/", "mongo.dns"},
      // The test server offers no SCRAM: the driver's authentication fails.
      {"mongodb://u:s3cretpw@" + host_of(uri_) + "/?authMechanism=SCRAM-SHA-256", "mongo.auth"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"connect", "test_connection"}) {
      auto reply = harness_.call(command, {{"uri", c.uri}});
      ASSERT_FALSE(reply.has_value()) << c.uri;
      const Json& error = reply.error().value();
      EXPECT_EQ(error["code"], c.code) << command << " " << c.uri << ": " << error.dump();
      EXPECT_EQ(error.dump().find("s3cretpw"), std::string::npos) << error.dump();
    }
  }
  EXPECT_EQ(harness_.open_connections(), 0u);
}

// Without a timeout in the string, an unreachable server is given up after
// the completed 10 seconds (the driver's own default would be 30).
TEST_F(ConnectionCommands, UnreachableServerUsesTheCompletedDefaultTimeout) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(harness_.error_code("connect", {{"uri", "mongodb://127.0.0.1:1/"}}), "mongo.unreachable");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(25));
}

TEST_F(ConnectionCommands, TestConnectionLeavesNothingOpen) {
  Json info = harness_.ok("test_connection", {{"uri", uri_}, {"savedId", nullptr}});
  EXPECT_EQ(info["topology"], "Standalone");
  EXPECT_EQ(harness_.open_connections(), 0u);
}

TEST_F(ConnectionCommands, SavedPasswordLookup) {
  const std::string no_password = with_user(uri_, "alice");
  // No vault at all, then a locked one: refused before any server is asked.
  EXPECT_EQ(harness_.error_code("connect", {{"uri", no_password}, {"savedId", "s1"}}), "vault.missing");
  create_vault(/*locked=*/true);
  EXPECT_EQ(harness_.error_code("connect", {{"uri", no_password}, {"savedId", "s1"}}), "vault.locked");
  EXPECT_EQ(harness_.error_code("test_connection", {{"uri", no_password}, {"savedId", "s1"}}), "vault.locked");
  EXPECT_EQ(harness_.open_connections(), 0u);
  // A string with its own password, or without a user, does not need the vault.
  Json with_pw = harness_.ok("connect", {{"uri", with_user(uri_, "alice:given")}, {"savedId", "s1"}});
  ASSERT_TRUE(with_pw.contains("connId"));
  EXPECT_EQ(entry_uri(with_pw["connId"]), with_user(uri_, "alice:given"));
  harness_.ok("connect", {{"uri", uri_}, {"savedId", "s1"}});
  EXPECT_EQ(harness_.open_connections(), 2u);
}

TEST_F(ConnectionCommands, SavedPasswordIsPutBackFromTheVault) {
  create_vault(/*locked=*/false);
  auto saved = connections::save_connection(
      *harness_.store, *harness_.vault,
      {std::nullopt, "saved", with_user(uri_, "bob:fromvault"), std::nullopt, false, false});
  ASSERT_OK(saved);
  Json opened = harness_.ok("connect", {{"uri", with_user(uri_, "bob")}, {"savedId", saved->id}});
  ASSERT_TRUE(opened.contains("connId"));
  EXPECT_EQ(entry_uri(opened["connId"]), with_user(uri_, "bob:fromvault"));
  // An id without a stored password: the string is used as it is.
  Json plain = harness_.ok("connect", {{"uri", with_user(uri_, "bob")}, {"savedId", "unknown"}});
  ASSERT_TRUE(plain.contains("connId"));
  EXPECT_EQ(entry_uri(plain["connId"]), with_user(uri_, "bob"));
}

TEST_F(ConnectionCommands, ConnectSaved) {
  EXPECT_EQ(harness_.error_code("connect_saved", {{"id", "missing"}}), "conn.savedNotFound");
  auto saved = connections::save_connection(*harness_.store, *harness_.vault,
                                            {std::nullopt, "  ", uri_, std::nullopt, false, false});
  ASSERT_OK(saved);
  Json opened = harness_.ok("connect_saved", {{"id", saved->id}});
  EXPECT_EQ(opened["name"], host_of(uri_));
  auto list = harness_.store->load();
  ASSERT_OK(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].last_used.has_value());
  EXPECT_EQ(harness_.open_connections(), 1u);
}

// Saving and connecting read a connection string the same way: an "@" in
// an option's value is the option's (and never names the connection); one
// in the database name or an option's name is a password to encode, for
// both.
TEST_F(ConnectionCommands, SaveAndConnectReadAStringAlike) {
  const std::string host = host_of(uri_);
  struct Case {
    std::string uri;
    bool accepted;
  } cases[] = {
      {"mongodb://" + host + "/?appName=me@corp", true},
      {"mongodb://" + host + "/admin?appName=me@corp&authSource=a@b", true},
      {"mongodb://u:pa/ss@" + host + "/db", false},
      {"mongodb://u:p/a?ss@" + host, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto saved = connections::save_connection(*harness_.store, *harness_.vault,
                                              {std::nullopt, "", c.uri, std::nullopt, false, false});
    auto opened = harness_.call("connect", {{"uri", c.uri}});
    EXPECT_EQ(saved.has_value(), c.accepted);
    EXPECT_EQ(opened.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(saved.error().code(), "mongo.invalidArgument");
      EXPECT_EQ(opened.error().value()["code"], "mongo.invalidArgument");
      continue;
    }
    if (saved) {
      EXPECT_EQ(saved->name, host);
    }
    if (opened) {
      EXPECT_EQ((*opened)["name"], host);
    }
  }
}

// When the last use cannot be recorded, the command fails and the
// connection it opened is closed again rather than left open unseen.
TEST_F(ConnectionCommands, ConnectSavedClosesItsConnectionWhenTheStoreCannotBeWritten) {
  auto saved = connections::save_connection(*harness_.store, *harness_.vault,
                                            {std::nullopt, "s", uri_, std::nullopt, false, false});
  ASSERT_OK(saved);
  std::filesystem::create_directory(harness_.dir / "connections.json.tmp");
  EXPECT_EQ(harness_.error_code("connect_saved", {{"id", saved->id}}), "io");
  EXPECT_EQ(harness_.open_connections(), 0u);
  EXPECT_EQ(harness_.ok("list_active_connections", Json::object()), Json::array());
}

TEST_F(ConnectionCommands, RunCommand) {
  const std::string conn = harness_.ok("connect", {{"uri", uri_}})["connId"];
  Json build_info = harness_.ok("run_command", {{"connId", conn}, {"db", "admin"}, {"command", "{buildInfo: 1}"}});
  ASSERT_TRUE(build_info.is_object());
  EXPECT_TRUE(build_info["version"].is_string());
  // Relaxed Extended JSON: plain numbers.
  EXPECT_TRUE(build_info["ok"].is_number()) << build_info.dump();

  const Json unknown =
      harness_.call("run_command", {{"connId", conn}, {"db", "admin"}, {"command", "{noSuchThing: 1}"}})
          .error()
          .value();
  EXPECT_EQ(unknown["code"], "mongo.command");
  EXPECT_EQ(unknown["params"]["codeName"], "CommandNotFound");

  EXPECT_EQ(harness_.error_code("run_command", {{"connId", conn}, {"db", "admin"}, {"command", "[1]"}}),
            "parse.expectedObject");
  // The text is parsed before the connection is looked up.
  EXPECT_EQ(harness_.error_code("run_command", {{"connId", "closed"}, {"db", "admin"}, {"command", "{a: }"}})
                .rfind("parse.", 0),
            0u);
}

TEST_F(ConnectionCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
  auto missing = harness_.call("connect", {{"name", "x"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "invalid args `uri` for command `connect`: command connect missing required key uri");
  auto wrong = harness_.call("disconnect", {{"connId", 5}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(),
            "invalid args `connId` for command `disconnect`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(harness_.open_connections(), 0u);
}

// The close of a connection runs what the subsystems registered for it: a
// capture's hook first, while the monitor still runs and the client still
// reaches the server, then the monitor's, which ends it. Nothing can be
// registered for the connection afterwards.
TEST_F(ConnectionCommands, DisconnectRunsTheCloseHooksThenStopsTheMonitor) {
  const std::string conn = harness_.ok("connect", {{"uri", uri_}})["connId"];
  harness_.ok("perf_start", {{"connId", conn}});
  auto monitor = harness_.state->monitors.with([&](auto& map) { return map.at(conn); });
  auto client = state::client_by_conn_id(*harness_.state, conn);
  ASSERT_TRUE(client.has_value());
  std::vector<std::string> ran;
  ASSERT_TRUE(state::add_close_hook(*harness_.state, conn, "capture", state::CloseStage::capture, [&] {
    bson::Document ping;
    BSON_APPEND_INT32(ping.mutable_get(), "ping", 1);
    const bool reached = mongo::run_command(**client, "admin", ping.get()).has_value();
    ran.push_back(std::string(monitor->live() ? "monitor live" : "monitor ended") +
                  (reached ? ", server reached" : ", server not reached"));
  }));
  EXPECT_TRUE(harness_.ok("disconnect", {{"connId", conn}}).is_null());
  EXPECT_EQ(ran, std::vector<std::string>{"monitor live, server reached"});
  EXPECT_TRUE(monitor->token().is_cancelled());
  EXPECT_EQ(harness_.state->monitors.with([](auto& map) { return map.size(); }), 0u);
  EXPECT_EQ(harness_.open_connections(), 0u);
  EXPECT_FALSE(state::add_close_hook(*harness_.state, conn, "capture", state::CloseStage::capture, [] {}));
}

}  // namespace
}  // namespace mg::data::testing
