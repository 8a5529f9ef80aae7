// The connection an approval card names: its host is read from the open
// connection's string as every other reader reads it, and shows no secret.

#include <gtest/gtest.h>

#include "ai/stand_in_tools.hpp"
#include "ai/tool_calls.hpp"
#include "connection_strings.hpp"

namespace mg::ai {
namespace {

TEST(ConnectionCard, TheHostOfEveryStringOfTheTableWithoutSecrets) {
  state::AppState app_state;
  testing::TestCatalogue catalogue;
  auto client = mongo::Client::create("mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=100");
  ASSERT_TRUE(client.has_value());
  for (const auto& c : mg::testing::connection_string_cases()) {
    SCOPED_TRACE(c.uri);
    app_state.connections.write()->insert_or_assign("c1", state::ConnectionEntry{"Shop", SecretString(c.uri), *client});
    const Json details = approval_details(&app_state, catalogue, ToolCall{"t", "insert_documents", Json::object()},
                                          ToolTarget{"c1", "shop", "orders"}, Json());
    EXPECT_EQ(details["connection"], (Json{{"id", "c1"}, {"name", "Shop"}, {"host", c.hosts}}));
    const std::string shown = details.dump();
    for (const auto& pieces : {c.password_pieces, c.option_secrets}) {
      for (const auto& piece : pieces) EXPECT_EQ(shown.find(piece), std::string::npos) << shown;
    }
  }
}

}  // namespace
}  // namespace mg::ai
