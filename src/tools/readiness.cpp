#include "tools/readiness.hpp"

#include <array>
#include <initializer_list>
#include <string>

#include "ai/text.hpp"
#include "mongo/collection.hpp"
#include "tools/arguments.hpp"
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
      TRY(tool_arg_document(arguments, key));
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
  TRY(check_documents(name, arguments, cancel));
  if (cancel.is_cancelled()) return stopped();
  return check_names(name, target);
}

}  // namespace mg::tools
