// The vault and saved-connection rows as the interface calls them, on the
// application built by the start-up code.

#include <gtest/gtest.h>

#include "core/json.hpp"

#include "app_harness.hpp"

namespace mg::connections {
namespace {

using Json = mg::Json;

class CommandRowsTest : public ::testing::Test {
 protected:
  ipc::Reply call(const std::string& name, const Json& args) { return harness_.call(name, args); }
  static std::string reply_text(const ipc::Reply& r) { return r ? r->dump() : r.error().value().dump(); }

  testing::AppHarness harness_;
  const std::filesystem::path& dir_ = harness_.dir.path();
};

TEST_F(CommandRowsTest, VaultAndSavedConnectionRoundTrip) {
  // Rows are found by their exact name only.
  for (const char* name : {"vault_status", "vault_backup", "list_saved_connections", "save_connection"}) {
    ASSERT_NE(harness_.table().find(name), nullptr) << name;
    EXPECT_EQ(harness_.table().find(name)->mode, ipc::Mode::sync) << name;
  }
  EXPECT_EQ(harness_.table().find("connect")->mode, ipc::Mode::task);
  EXPECT_EQ(reply_text(call("Vault_status", Json::object())), R"("Command Vault_status not found")");
  EXPECT_EQ(reply_text(call("vault_status ", Json::object())), R"("Command vault_status  not found")");
  EXPECT_EQ(reply_text(call("vault_status", Json::object())),
            R"({"status":"missing","authorized":false,"migrated":0})");
  EXPECT_EQ(reply_text(call("vault_create", {{"password", "password1"}, {"remember", false}})),
            R"({"status":"unlocked","authorized":false,"migrated":0})");
  auto saved =
      call("save_connection", {{"input", {{"name", "  "}, {"uri", "mongodb://u:pw@h:1"}, {"favorite", true}}}});
  ASSERT_TRUE(saved.has_value()) << reply_text(saved);
  EXPECT_EQ((*saved)["name"], "h:1");
  EXPECT_EQ((*saved)["uri"], "mongodb://u@h:1");
  std::string id = (*saved)["id"];
  auto list = call("list_saved_connections", Json::object());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(
      list->dump(),
      R"([{"id":")" + id + R"(","name":"h:1","uri":"mongodb://u@h:1","color":null,"favorite":true,"lastUsed":null}])");
  EXPECT_EQ(reply_text(call("get_saved_connection_uri", {{"id", id}})),
            R"({"uri":"mongodb://u@h:1","hasPassword":true})");
  EXPECT_EQ(reply_text(call("vault_reveal_connection", {{"id", id}})),
            R"({"code":"vault.reauthRequired","params":{},"detail":null})");
  ASSERT_TRUE(call("vault_authorize", {{"password", "password1"}}).has_value());
  EXPECT_EQ(reply_text(call("vault_reveal_connection", {{"id", id}})), R"("pw")");
  EXPECT_EQ(reply_text(call("vault_backup", {{"password", "password1"}, {"path", (dir_ / "b.mgvault").string()}})),
            "1");
  EXPECT_EQ(reply_text(call("vault_change_password", {{"current", "password1"}, {"new", "password2"}})),
            R"({"status":"unlocked","authorized":true,"migrated":0})");
  EXPECT_EQ(reply_text(call("delete_saved_connection", {{"id", id}})), "null");
  auto restored =
      call("vault_restore", {{"password", "password1"}, {"path", (dir_ / "b.mgvault").string()}, {"remember", false}});
  EXPECT_EQ(reply_text(restored), R"({"connections":1,"vault":{"status":"unlocked","authorized":true,"migrated":0}})");
  EXPECT_EQ(reply_text(call("vault_lock", Json::object())), R"({"status":"locked","authorized":false,"migrated":0})");
  EXPECT_EQ(reply_text(call("vault_unlock", {{"password", "password1"}, {"remember", false}})),
            R"({"code":"vault.wrongPassword","params":{},"detail":null})");
}

TEST_F(CommandRowsTest, ArgumentsAreCheckedInOrder) {
  struct Case {
    const char* command;
    Json args;
    const char* rejection;
  };
  const Case cases[] = {
      {"vault_create",
       {{"remember", true}},
       "invalid args `password` for command `vault_create`: command vault_create missing required key password"},
      {"vault_create",
       {{"password", "password1"}, {"remember", "yes"}},
       "invalid args `remember` for command `vault_create`: invalid type: string \"yes\", expected a boolean"},
      {"vault_change_password",
       {{"current", "a"}},
       "invalid args `new` for command `vault_change_password`: command vault_change_password missing required key "
       "new"},
      {"save_connection",
       {{"input", {{"uri", "mongodb://h"}}}},
       "invalid args `input` for command `save_connection`: missing field `name`"},
      {"save_connection",
       {{"input", {{"name", "n"}, {"uri", "u"}, {"favorite", 1}}}},
       "invalid args `input` for command `save_connection`: invalid type: integer `1`, expected a boolean"},
      // The two flags may be left out, but null is not a boolean.
      {"save_connection",
       {{"input", {{"name", "n"}, {"uri", "u"}, {"favorite", nullptr}}}},
       "invalid args `input` for command `save_connection`: invalid type: null, expected a boolean"},
      {"save_connection",
       {{"input", {{"id", nullptr}, {"name", "n"}, {"uri", "u"}, {"color", nullptr}, {"keepPassword", nullptr}}}},
       "invalid args `input` for command `save_connection`: invalid type: null, expected a boolean"},
      // The connection rows: absent or null optional texts are none, any
      // other kind is refused; the first argument in the row's order is named.
      {"connect",
       {{"name", "n"}},
       "invalid args `uri` for command `connect`: command connect missing required key uri"},
      {"connect",
       {{"uri", "u"}, {"name", nullptr}, {"savedId", 5}},
       "invalid args `savedId` for command `connect`: invalid type: integer `5`, expected a string"},
      {"test_connection",
       {{"uri", true}},
       "invalid args `uri` for command `test_connection`: invalid type: boolean `true`, expected a string"},
      {"connect_saved", Json::object(),
       "invalid args `id` for command `connect_saved`: command connect_saved missing required key id"},
      {"disconnect",
       {{"connId", nullptr}},
       "invalid args `connId` for command `disconnect`: invalid type: null, expected a string"},
      {"run_command",
       {{"connId", "c"}, {"command", "{}"}},
       "invalid args `db` for command `run_command`: command run_command missing required key db"},
      {"delete_saved_connection",
       {{"id", 1}},
       "invalid args `id` for command `delete_saved_connection`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.rejection);
  }
}

}  // namespace
}  // namespace mg::connections
