#pragma once
// Tools that stand in for the database ones in copilot tests, and an open
// connection for them to target.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "ai/tool_catalogue.hpp"
#include "mongo/client.hpp"
#include "state/app_state.hpp"

namespace mg::ai::testing {

using Json = mg::Json;

// The tools a turn offers until the database tools are registered: one read
// tool and one write tool that answer from the target they were given.
class TestCatalogue final : public ToolCatalogue {
 public:
  std::vector<ToolDefinition> definitions() const override {
    Json schema =
        Json::parse(R"({"type":"object","properties":{"filter":{"type":"object"}},"additionalProperties":false})");
    return {{"find", "Find documents", schema},
            {"insert_documents", "Insert documents", schema},
            {"get_user_view", "The screen", Json::parse(R"({"type":"object","properties":{}})")}};
  }
  Status validate(std::string_view, const Json& arguments, const CancelToken&) const override {
    if (arguments.is_object() && arguments.contains("$out")) return fail(other_error("$out is not allowed"));
    return {};
  }
  Result<std::string> execute(std::string_view name, const Json& arguments, const std::shared_ptr<mongo::Client>&,
                              const ToolTarget& target, const ipc::AppHandle&, const CancelToken&) const override {
    return std::string(name) + " on " + target.connection_id + " " + target.database.value_or("-") + "." +
           target.collection.value_or("-") + " " + arguments.dump();
  }
  std::string summary(std::string_view, const Json&, const Json& view) const override {
    return view.is_object() && view.contains("db") ? view["db"].get<std::string>() : "";
  }
};

// An open connection "conn-<name>" whose client reaches no server: enough
// for the tools above, which never use it.
inline std::string open_stand_in_connection(state::AppState& app_state, const std::string& name) {
  auto client = mongo::Client::create("mongodb://127.0.0.1:9/?serverSelectionTimeoutMS=100");
  EXPECT_TRUE(client.has_value());
  std::string id = "conn-" + name;
  app_state.connections.write()->emplace(id,
                                         state::ConnectionEntry{name, SecretString("mongodb://127.0.0.1:9"), *client});
  return id;
}

}  // namespace mg::ai::testing
