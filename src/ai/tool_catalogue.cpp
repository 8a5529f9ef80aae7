/*
 * Supplies the defaults behind ToolCatalogue and the rules applied to a call whichever catalogue
 * is in use. tool_catalogue looks for a registered catalogue on each call and otherwise hands out
 * one shared built-in instance. asks_approval rests on tool_class, so the name lists there decide
 * which calls wait for the user. The text helpers work on their input alone, and one_line also
 * shapes the built-in summary.
 */
#include "ai/tool_catalogue.hpp"

#include <array>

#include "ai/text.hpp"

namespace mg::ai {
namespace {

using Json = mg::Json;

class BuiltinCatalogue : public ToolCatalogue {
 public:
  std::vector<ToolDefinition> definitions() const override {
    Json empty = Json::parse(R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
    return {
        {"get_user_view", "What the user has on screen: connection, database, collection, screen and its content.",
         empty},
        {"list_connections", "The open connections, with the one in focus marked.", empty},
    };
  }
  Status validate(std::string_view, const Json&, const CancelToken&) const override { return {}; }
  Result<std::string> execute(std::string_view name, const Json&, const std::shared_ptr<mongo::Client>&,
                              const ToolTarget&, const ipc::AppHandle&, const CancelToken&) const override {
    // Fails even for the two names that definitions() offers, so a caller must answer those before
    // it gets here.
    return fail(other_error("Unknown tool: " + std::string(name)));
  }
  std::string summary(std::string_view, const Json& arguments, const Json& view) const override {
    auto text_of = [](const Json& o, const char* key) -> std::string {
      if (o.is_object() && o.contains(key) && o[key].is_string()) return o[key].get<std::string>();
      return {};
    };
    // Database and collection fall back to the view separately: "shop" from the arguments and
    // "orders" from the view give "shop.orders". With neither known the summary is just ".".
    std::string db = text_of(arguments, "database");
    if (db.empty()) db = text_of(view, "db");
    std::string coll = text_of(arguments, "collection");
    if (coll.empty()) coll = text_of(view, "coll");
    return one_line(db + "." + coll);
  }
};

}  // namespace

Json ToolCatalogue::call_details(std::string_view /*name*/, const Json& arguments) const {
  Json rows = Json::array();
  auto row = [&rows](std::string_view key, const Json& value) {
    Json r = Json::object();
    r["name"] = std::string(key);
    // A string is taken raw, since dumping it would add quotes and escapes.
    r["value"] = value.is_string() ? value.get<std::string>() : to_pretty_json(value);
    rows.push_back(std::move(r));
  };
  if (!arguments.is_object()) {
    // Arguments that are not an object still get a row, with an empty name, so the approver sees
    // them; null gives no rows.
    if (!arguments.is_null()) row("", arguments);
    return rows;
  }
  for (const auto& [key, value] : arguments.items()) {
    if (key == "connection_id" || key == "database" || key == "collection") continue;
    row(key, value);
  }
  return rows;
}

Status ToolCatalogue::check_before_run(std::string_view /*name*/, const Json& /*arguments*/,
                                       const ToolTarget& /*target*/, const CancelToken& /*cancel*/) const {
  return {};
}

// Goes through the virtual definitions(), so a derived catalogue is covered without overriding
// this.
bool ToolCatalogue::has_tool(std::string_view name) const {
  for (const auto& d : definitions()) {
    if (d.name == name) return true;
  }
  return false;
}

std::shared_ptr<const ToolCatalogue> builtin_tool_catalogue() {
  static const auto catalogue = std::make_shared<const BuiltinCatalogue>();
  return catalogue;
}

std::shared_ptr<const ToolCatalogue> tool_catalogue(const ipc::AppHandle& app) {
  if (auto registered = app.state<ToolCatalogue>()) return registered;
  return builtin_tool_catalogue();
}

int tool_class(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kFree{
      "get_user_view", "list_connections", "list_databases", "list_collections", "collection_stats",
      "list_indexes",  "server_status",    "current_ops",    "slow_operations",  "analyze_query"};
  static constexpr std::array<std::string_view, 4> kWrites{"insert_documents", "update_documents", "create_index",
                                                           "create_collection"};
  for (auto n : kFree) {
    if (n == name) return 0;
  }
  for (auto n : kWrites) {
    if (n == name) return 2;
  }
  // A tool missing from both lists lands here: it asks under ApprovalMode::ask but not under
  // ApprovalMode::dangerous. A new writing tool must therefore be added to kWrites.
  return 1;
}

bool asks_approval(std::string_view name, ApprovalMode mode) {
  const int cls = tool_class(name);
  return cls != 0 && (mode == ApprovalMode::ask || (mode == ApprovalMode::dangerous && cls == 2));
}

std::string truncate_tool_output(std::string_view text) {
  std::size_t n = count_chars(text);
  if (n <= 16000) return std::string(text);
  // The 4000 and 12000 kept add up to the 16000 limit, so the marker's count is exact: 20000
  // characters lose 4000. The marker itself comes on top of the limit.
  std::string out(first_chars(text, 4000));
  out += "\n[\u2026 " + std::to_string(n - 16000) + " characters omitted \u2026]\n";
  out += last_chars(text, 12000);
  return out;
}

std::string to_pretty_json(const Json& value) {
  try {
    // The replace handler substitutes invalid UTF-8 instead of throwing.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::string one_line(std::string_view text) {
  // Collapsing comes first, so a long run of spaces does not use up the 140 characters.
  std::string out = collapse_unicode_space(text);
  if (count_chars(out) > 140) return std::string(first_chars(out, 140)) + "\u2026";
  return out;
}

}  // namespace mg::ai
