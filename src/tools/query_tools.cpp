// The tools that read documents of one collection: find, count, aggregate
// (without writing stages) and explain. Results are bounded to 100
// documents and the server stops every one of them after a fixed time.

#include <bson/bson.h>

#include <chrono>
#include <vector>

#include "ai/text.hpp"
#include "ai/tool_catalogue.hpp"
#include "bson/extended_json.hpp"
#include "data/explain_commands.hpp"
#include "data/pipeline_bson.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "tools/arguments.hpp"
#include "tools/bson_build.hpp"
#include "tools/executor.hpp"
#include "tools/guards.hpp"
#include "tools/output.hpp"
#include "tools/tool_bodies.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;
using namespace std::chrono_literals;

constexpr std::int32_t kFindMaxTimeMs = 30000;
constexpr auto kAggregateMaxTime = 60000ms;
// The longest tool text the model receives whole (the callers cut longer
// ones).
constexpr std::size_t kToolOutputLimit = 16000;
// Documents fetched per round trip, so that reading stops near the output
// limit instead of after a whole 16 MB batch.
constexpr std::int32_t kToolBatchSize = 10;

struct Namespace {
  std::string db;
  std::string coll;
};

// The database, then the collection, each refused when the target lacks it.
Result<Namespace> require_namespace(const ToolTarget& target) {
  std::string db = TRY(require_database(target));
  std::string coll = TRY(require_collection(target));
  return Namespace{std::move(db), std::move(coll)};
}

// The document argument `key`, when given, under the same key of `out`.
Status add_document_arg(bson::Document& out, const ToolRun& run, std::string_view key) {
  std::optional<bson::Document> value = TRY(tool_arg_document(run.arguments, key));
  if (value) append_doc(out, key, *value);
  return {};
}

// The cursor's documents as the JSON array the tools answer, read one at a
// time and no further once the text passes what the model can receive: a
// large result is never held whole. A cut answer ends with a line saying so.
Result<std::string> documents_text(mongo::Cursor& cursor) {
  Json out = Json::array();
  std::size_t chars = 0;
  for (;;) {
    const bson_t* doc = TRY(cursor.next());
    if (doc == nullptr) return ai::to_pretty_json(out);
    if (chars > kToolOutputLimit) {
      return ai::to_pretty_json(out) + "\n[\u2026 output limit reached after " + std::to_string(out.size()) +
             " document(s); the rest were not read \u2026]";
    }
    Json value = bson::to_json(bson::DocumentView(*doc), bson::JsonMode::relaxed);
    chars += ai::count_chars(value.dump(2, ' ', false, Json::error_handler_t::replace));
    out.push_back(std::move(value));
  }
}

}  // namespace

ToolResult find_tool(const ToolRun& run) {
  Namespace ns = TRY(require_namespace(run.target));
  bson::Document filter = TRY(tool_arg_document(run.arguments, "filter")).value_or(bson::Document());
  const std::int64_t limit = tool_arg_int(run.arguments, "limit", 20, 100);
  bson::Document opts;
  append_int64(opts, "limit", limit);
  append_int32(opts, "maxTimeMS", kFindMaxTimeMs);
  append_int32(opts, "batchSize", kToolBatchSize);
  TRY(add_document_arg(opts, run, "projection"));
  TRY(add_document_arg(opts, run, "sort"));
  if (const Json* skip = tool_arg(run.arguments, "skip"); skip != nullptr && skip->is_number_integer()) {
    if (skip->is_number_unsigned()) {
      if (skip->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        append_int64(opts, "skip", static_cast<std::int64_t>(skip->get<std::uint64_t>()));
      }
    } else if (skip->get<std::int64_t>() >= 0) {
      append_int64(opts, "skip", skip->get<std::int64_t>());
    }
  }
  mongo::Lease lease = TRY(run.client.lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::find(std::move(lease), ns.db, ns.coll, filter.get(), &opts.get()));
  return documents_text(cursor);
}

ToolResult count_tool(const ToolRun& run) {
  Namespace ns = TRY(require_namespace(run.target));
  bson::Document filter = TRY(tool_arg_document(run.arguments, "filter")).value_or(bson::Document());
  bson::Document opts;
  append_int32(opts, "maxTimeMS", kFindMaxTimeMs);
  mongo::Lease lease = TRY(run.client.lease());
  const std::int64_t count = TRY(mongo::count_documents(lease, ns.db, ns.coll, filter.get(), &opts.get()));
  Json out = Json::object();
  out["ns"] = target_namespace(run.target);
  out["count"] = static_cast<std::uint64_t>(count < 0 ? 0 : count);
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ToolResult aggregate_tool(const ToolRun& run) {
  Namespace ns = TRY(require_namespace(run.target));
  std::vector<query::Document> stages =
      TRY(query::parse_shell_pipeline(tool_arg_text(run.arguments, "pipeline").value_or("")));
  TRY(reject_write_stages(stages));
  const std::int64_t limit = tool_arg_int(run.arguments, "limit", 50, 100);
  query::Document limit_stage;
  limit_stage.append("$limit", query::Value::int64(limit));
  stages.push_back(std::move(limit_stage));
  bson::Document pipeline = TRY(data::pipeline_bson(stages));
  bson::Document opts = data::aggregate_opts(kAggregateMaxTime, /*allow_disk_use=*/true);
  BSON_APPEND_INT32(opts.mutable_get(), "batchSize", kToolBatchSize);
  mongo::Lease lease = TRY(run.client.lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::aggregate(std::move(lease), ns.db, ns.coll, pipeline.get(), &opts.get()));
  return documents_text(cursor);
}

ToolResult explain_tool(const ToolRun& run) {
  Namespace ns = TRY(require_namespace(run.target));
  bson::Document command;
  auto pipeline = tool_arg_text(run.arguments, "pipeline");
  if (pipeline && !ai::is_blank(*pipeline)) {
    std::vector<query::Document> stages = TRY(query::parse_shell_pipeline(*pipeline));
    TRY(reject_write_stages(stages));
    query::Document aggregate = TRY(data::build_explained_aggregate(ns.coll, *pipeline));
    command = TRY(query::to_bson(data::build_explain_command(std::move(aggregate), data::kDefaultVerbosity)));
  } else {
    bson::Document find;
    append_text(find, "find", ns.coll);
    append_doc(find, "filter", TRY(tool_arg_document(run.arguments, "filter")).value_or(bson::Document()));
    TRY(add_document_arg(find, run, "sort"));
    TRY(add_document_arg(find, run, "projection"));
    append_doc(command, "explain", find);
    append_text(command, "verbosity", data::kDefaultVerbosity);
  }
  // With executionStats the server runs the whole query.
  command = TRY(time_limited(command));
  bson::Document reply = TRY(mongo::run_command(run.client, ns.db, command.get()));
  return ai::to_pretty_json(bson::to_json(reply.view(), bson::JsonMode::relaxed));
}

}  // namespace mg::tools
