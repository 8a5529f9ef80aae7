/*
 * Turns server documents and figures into JSON, and builds the one line that stands for a tool
 * call. That line is put together from two halves: the namespace, taken from the arguments or else
 * from the view, and the detail, taken from the tool's own argument. Either half may be missing.
 * Nothing is kept between calls.
 */
#include "tools/output.hpp"

#include <cmath>
#include <optional>

#include "ai/text.hpp"
#include "ai/tool_catalogue.hpp"
#include "bson/extended_json.hpp"
#include "monitor/reply_reading.hpp"
#include "tools/arguments.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;

// A non-blank text argument (used untrimmed), else the view's text member.
std::optional<std::string> place_part(const Json& arguments, const char* arg_key, const Json& view,
                                      const char* view_key) {
  if (const Json* given = tool_arg(arguments, arg_key);
      given != nullptr && given->is_string() && !ai::is_blank(given->get_ref<const std::string&>())) {
    return given->get<std::string>();
  }
  if (view.is_object()) {
    auto it = view.find(view_key);
    if (it != view.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// A tool not named here gives an empty detail, and tool_summary then shows the namespace alone.
std::string summary_detail(std::string_view name, const Json& arguments) {
  auto text = [&](const char* key) { return tool_arg_text(arguments, key).value_or(""); };
  if (name == "find" || name == "count" || name == "sample_schema") return text("filter");
  if (name == "aggregate") return text("pipeline");
  if (name == "explain") {
    std::string pipeline = text("pipeline");
    return pipeline.empty() ? text("filter") : pipeline;
  }
  if (name == "create_index") return text("keys");
  if (name == "run_read_command") return text("command");
  if (name == "insert_documents") return text("documents");
  if (name == "update_documents") return text("filter") + " \u2192 " + text("update");
  return {};
}

}  // namespace

Json documents_to_json(std::span<const bson::Document> documents) {
  Json out = Json::array();
  for (const auto& doc : documents) out.push_back(bson::to_json(doc.view(), bson::JsonMode::relaxed));
  return out;
}

Json statistic_number(bson::DocumentView doc, std::string_view path) {
  std::optional<double> value = monitor::number_at(doc, path);
  // JSON cannot write NaN or infinity, so they become null just as a missing number does.
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

std::string tool_summary(std::string_view name, const Json& arguments, const Json& view) {
  std::string db = place_part(arguments, "database", view, "db").value_or("");
  std::optional<std::string> coll = place_part(arguments, "collection", view, "coll");
  std::string prefix;
  // A collection counts only together with a database: "shop" and "orders" give "shop.orders", an
  // empty or missing collection gives "shop", and without a database the prefix stays empty.
  if (!db.empty()) prefix = coll && !coll->empty() ? db + "." + *coll : db;
  std::string detail = ai::one_line(summary_detail(name, arguments));
  if (prefix.empty()) return detail;
  if (detail.empty()) return prefix;
  return prefix + ": " + detail;
}

}  // namespace mg::tools
