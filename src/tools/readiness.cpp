#include "tools/readiness.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "ai/text.hpp"
#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "mongo/names.hpp"
#include "query/shell_syntax.hpp"
#include "tools/arguments.hpp"
#include "tools/server_rules.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {
namespace {

// The document arguments each tool reads, in the order its run reads them.
// "explain" reads its find's documents only when it explains no pipeline.
struct DocumentReads {
  std::string_view tool;
  std::array<std::string_view, 3> keys;
};

constexpr std::array<DocumentReads, 5> kDocumentReads{{
    {"find", {"filter", "projection", "sort"}},
    {"count", {"filter", "", ""}},
    {"sample_schema", {"filter", "", ""}},
    {"explain", {"filter", "sort", "projection"}},
    {"update_documents", {"filter", "", ""}},
}};

// The tools that send the target's collection name to the server.
constexpr std::array<std::string_view, 11> kSendsCollection{
    "collection_stats", "list_indexes", "sample_schema",    "find", "count", "aggregate", "explain", "insert_documents",
    "update_documents", "create_index", "create_collection"};

// The tools that send no database name (they read the whole server).
constexpr std::array<std::string_view, 4> kNoDatabase{"list_databases", "server_status", "current_ops",
                                                      "slow_operations"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

Status stopped() { return fail(tool_message(std::string(kStoppedText))); }

Status check_documents(std::string_view name, const mg::Json& arguments, const CancelToken& cancel) {
  if (name == "explain") {
    auto pipeline = tool_arg_text(arguments, "pipeline");
    if (pipeline && !ai::is_blank(*pipeline)) return {};
  }
  for (const auto& reads : kDocumentReads) {
    if (reads.tool != name) continue;
    for (auto key : reads.keys) {
      if (key.empty()) continue;
      if (cancel.is_cancelled()) return stopped();
      auto document = TRY(tool_arg_document(arguments, key, &cancel));
      if (key == "filter" && document) TRY(check_filter(document->view(), key));
    }
  }
  return {};
}

// What a server refuses in every pipeline, at every depth: a stage that is
// not one key, or whose name no server knows (server_rules.hpp).
Status check_pipeline_stages(std::string_view name, const mg::Json& arguments) {
  if (name != "aggregate" && name != "explain") return {};
  auto text = tool_arg_text(arguments, "pipeline");
  if (!text || ai::is_blank(*text)) return {};
  auto stages = query::parse_shell_pipeline(*text);
  // Text that does not parse is refused by the tool's own check.
  if (!stages) return {};
  return check_stages(*stages, "pipeline", PipelineUse::aggregate);
}

// The index types a key may name instead of a direction.
constexpr std::array<std::string_view, 7> kIndexTypes{"2d",          "2dsphere",    "text",           "hashed",
                                                      "geoHaystack", "columnstore", "2dsphere_bucket"};

// What a server refuses in every index key: a value that is neither a
// direction (a number other than 0) nor the name of an index type.
Status check_index_key(std::string_view name, const mg::Json& arguments, const CancelToken& cancel) {
  if (name != "create_index") return {};
  auto keys = tool_arg_document(arguments, "keys", &cancel);
  if (!keys || !*keys) return {};
  for (const bson_iter_t& it : bson::elements((*keys)->view())) {
    bool valid = false;
    switch (bson_iter_type(&it)) {
      case BSON_TYPE_INT32:
      case BSON_TYPE_INT64:
        valid = bson_iter_as_int64(&it) != 0;
        break;
      case BSON_TYPE_DOUBLE: {
        const double d = bson_iter_double(&it);
        valid = d > 0 || d < 0;
        break;
      }
      case BSON_TYPE_DECIMAL128:
        // Left to the server, which reads its value.
        valid = true;
        break;
      case BSON_TYPE_UTF8: {
        const std::string_view type(bson_iter_utf8(&it, nullptr));
        valid = std::find(kIndexTypes.begin(), kIndexTypes.end(), type) != kIndexTypes.end();
        break;
      }
      default:
        break;
    }
    if (!valid) {
      return fail(tool_message(
          "'keys' gives the field '" + std::string(bson::key_of(it)) + "' the value " +
          bson::to_json(it, bson::JsonMode::relaxed).dump(-1, ' ', false, mg::Json::error_handler_t::replace) +
          "; an index key is 1, -1 or an index type (\"2dsphere\", \"text\", \"hashed\", "
          "\"2d\")."));
    }
  }
  return {};
}

// The names as the driver layer would refuse them when the run sends them.
// "run_read_command" without a database runs on "admin", a valid name.
Status check_names(std::string_view name, const ai::ToolTarget& target) {
  if (listed(kNoDatabase, name) || !target.database) return {};
  TRY(mongo::database_name(*target.database));
  if (listed(kSendsCollection, name) && target.collection) {
    TRY(mongo::collection_name(*target.database, *target.collection));
  }
  return {};
}

}  // namespace

Status check_arguments_before_run(std::string_view name, const mg::Json& arguments, const ai::ToolTarget& target,
                                  const CancelToken& cancel) {
  // The parses below look at the token bound to the thread: this call's,
  // where its caller bound none (a tool call's road binds its own).
  std::optional<ThreadCancel> bound;
  if (ThreadCancel::current() == nullptr) bound.emplace(cancel);
  TRY(check_documents(name, arguments, cancel));
  if (cancel.is_cancelled()) return stopped();
  TRY(check_pipeline_stages(name, arguments));
  TRY(check_index_key(name, arguments, cancel));
  if (cancel.is_cancelled()) return stopped();
  return check_names(name, target);
}

}  // namespace mg::tools
