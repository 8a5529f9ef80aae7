#include "tools/database_tools.hpp"

#include "tools/catalogue.hpp"
#include "tools/executor.hpp"
#include "tools/guards.hpp"
#include "tools/output.hpp"

namespace mg::tools {
namespace {

using Json = nlohmann::ordered_json;

class DatabaseTools final : public ai::ToolCatalogue {
 public:
  std::vector<ai::ToolDefinition> definitions() const override { return tool_catalogue(); }

  Status validate(std::string_view name, const Json& arguments) const override {
    return validate_tool_call(name, arguments);
  }

  // The driver calls block this thread; a cancelled turn abandons the call
  // when it returns.
  Result<std::string> execute(std::string_view name, const Json& arguments,
                              const std::shared_ptr<mongo::Client>& client, const ai::ToolTarget& target,
                              const ipc::AppHandle& app, const CancelToken& /*cancel*/) const override {
    if (!client) return fail("conn.notConnected");
    return execute_tool(*client, app, name, arguments, target);
  }

  std::string summary(std::string_view name, const Json& arguments, const Json& view) const override {
    return tool_summary(name, arguments, view);
  }
};

}  // namespace

std::shared_ptr<ai::ToolCatalogue> make_database_tools() { return std::make_shared<DatabaseTools>(); }

}  // namespace mg::tools
