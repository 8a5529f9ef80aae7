// The tools that tell what a connection holds: databases, collections,
// collection statistics, indexes and a collection's sampled schema.

#include <bson/bson.h>

#include <chrono>
#include <vector>

#include "ai/tool_catalogue.hpp"
#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "data/index_commands.hpp"
#include "data/listing.hpp"
#include "data/pipeline_bson.hpp"
#include "data/reply_numbers.hpp"
#include "data/schema_inference.hpp"
#include "mongo/cursor.hpp"
#include "mongo/operations.hpp"
#include "state/app_state.hpp"
#include "tools/arguments.hpp"
#include "tools/bson_build.hpp"
#include "tools/executor.hpp"
#include "tools/output.hpp"
#include "tools/tool_bodies.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;

// Every document of a one-stage-at-a-time aggregation on db.coll.
Result<std::vector<bson::Document>> aggregate_all(mongo::Client& client, const std::string& db, const std::string& coll,
                                                  const bson::Document& pipeline) {
  // The server ends a long sampling; a stopped call is abandoned sooner.
  const bson::Document opts = data::aggregate_opts(std::chrono::milliseconds(kToolMaxTimeMs), false);
  // The lease moves into the cursor, so the connection stays taken while the results are read.
  mongo::Lease lease = TRY(client.lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::aggregate(std::move(lease), db, coll, pipeline.get(), &opts.get()));
  // Holds the whole result in memory, so a pipeline passed here should bound its own output, as
  // $sample does with its size.
  return cursor.collect();
}

// Turns one entry of the listDatabases reply into a row that always has the same three keys,
// whatever the server left out: a missing or non-text name becomes an empty string and a missing
// size becomes 0.
Json database_row(bson::DocumentView spec) {
  Json row = Json::object();
  auto name = bson::find(spec, "name");
  row["name"] = name && BSON_ITER_HOLDS_UTF8(&*name) ? std::string(bson_iter_utf8(&*name, nullptr)) : std::string();
  std::uint64_t size = 0;
  if (auto it = bson::find(spec, "sizeOnDisk")) {
    // The number arrives as a double. Testing for more than 0 before the cast matters, since
    // converting a negative double to an unsigned type is undefined; 8192.0 becomes 8192 and -1
    // stays 0.
    if (auto value = data::number_as_f64(*it); value && *value > 0) size = static_cast<std::uint64_t>(*value);
  }
  row["sizeOnDisk"] = size;
  row["empty"] = data::true_member(spec, "empty");
  return row;
}

}  // namespace

ToolResult list_databases_tool(const ToolRun& run) {
  bson::Document command;
  append_int32(command, "listDatabases", 1);
  command = TRY(time_limited(command));
  // The server accepts listDatabases only on the admin database, so this tool needs no target.
  bson::Document reply = TRY(mongo::run_command(run.client, "admin", command.get()));
  Json rows = Json::array();
  if (auto databases = bson::find(reply.view(), "databases"); databases && BSON_ITER_HOLDS_ARRAY(&*databases)) {
    if (auto list = bson::child_of(*databases)) {
      for (const bson_iter_t& it : bson::elements(*list)) {
        // An entry that is not a document is skipped, and a reply without a "databases" array
        // gives an empty list instead of an error.
        if (auto spec = bson::child_of(it); spec && BSON_ITER_HOLDS_DOCUMENT(&it)) rows.push_back(database_row(*spec));
      }
    }
  }
  return ai::to_pretty_json(rows);
}

ToolResult list_collections_tool(const ToolRun& run) {
  std::string db = TRY(require_database(run.target));
  // This tool goes through the application's state and the connection id, not through run.client,
  // so it fails when that state is absent even if the client is open.
  auto state = run.app.state<state::AppState>();
  if (!state) return fail("conn.notConnected");
  // The application's listing: every collection and view of the database,
  // in byte order of the names.
  auto collections =
      TRY(data::list_collections(*state, run.target.connection_id, db, std::chrono::milliseconds(kToolMaxTimeMs)));
  Json rows = Json::array();
  for (const auto& info : collections) rows.push_back({{"name", info.name}, {"type", info.kind}});
  return ai::to_pretty_json(rows);
}

// Runs [{"$collStats": {"storageStats": {}}}] and reshapes the first document of the result. It
// reads the cursor itself instead of calling aggregate_all because it needs no more than that one
// document.
ToolResult collection_stats_tool(const ToolRun& run) {
  std::string db = TRY(require_database(run.target));
  std::string coll = TRY(require_collection(run.target));
  bson::Document storage_spec;
  bson::Document coll_stats;
  append_doc(coll_stats, "storageStats", storage_spec);
  bson::Document stage;
  append_doc(stage, "$collStats", coll_stats);
  bson::Document pipeline = array_of("pipeline", {&stage});
  const bson::Document opts = data::aggregate_opts(std::chrono::milliseconds(kToolMaxTimeMs), false);
  mongo::Lease lease = TRY(run.client.lease());
  mongo::Cursor cursor = TRY(mongo::Cursor::aggregate(std::move(lease), db, coll, pipeline.get(), &opts.get()));
  const bson_t* first = TRY(cursor.next());
  // The document from next() belongs to the cursor, so it is copied before use. An empty result
  // becomes an empty document, and the code below then works on missing fields without a special
  // case.
  bson::Document stats = first != nullptr ? bson::Document::copy_of(*first) : bson::Document();
  bson::Document storage =
      bson::Document::copy_of(data::document_member(stats.view(), "storageStats").value_or(bson::DocumentView()));

  Json out = Json::object();
  out["ns"] = target_namespace(run.target);
  for (const char* key : {"count", "size", "avgObjSize", "storageSize", "nindexes", "totalIndexSize"}) {
    out[key] = statistic_number(storage.view(), key);
  }
  auto sizes = data::document_member(storage.view(), "indexSizes");
  // null here means the server sent no index sizes, which differs from an empty object.
  out["indexSizes"] = sizes ? bson::to_json(*sizes, bson::JsonMode::relaxed) : Json(nullptr);
  bool capped = false;
  if (auto it = bson::find(storage.view(), "capped"); it && BSON_ITER_HOLDS_BOOL(&*it)) capped = bson_iter_bool(&*it);
  out["capped"] = capped;
  return ai::to_pretty_json(out);
}

// Makes two server calls in turn: listIndexes, whose failure fails the tool, then $indexStats,
// whose failure leaves "usage" empty. The two lists are not joined; a reader matches them by index
// name.
ToolResult list_indexes_tool(const ToolRun& run) {
  std::string db = TRY(require_database(run.target));
  std::string coll = TRY(require_collection(run.target));
  bson::Document command;
  append_text(command, "listIndexes", coll);
  command = TRY(time_limited(command));
  bson::Document reply = TRY(mongo::run_command(run.client, db, command.get()));
  Json indexes = Json::array();
  // The specs are views, so `reply` has to stay alive and unchanged until each has been turned
  // into JSON.
  for (bson::DocumentView spec : data::index_specs_from_reply(reply.view())) {
    indexes.push_back(bson::to_json(spec, bson::JsonMode::relaxed));
  }
  // Usage statistics are a bonus: a server or user without $indexStats
  // still gets the index list.
  Json usage = Json::array();
  bson::Document empty;
  bson::Document stage;
  append_doc(stage, "$indexStats", empty);
  // Any error lands here, a timeout included, so an empty "usage" does not prove that the indexes
  // are unused.
  if (auto stats = aggregate_all(run.client, db, coll, array_of("pipeline", {&stage}))) {
    for (const auto& doc : *stats) {
      auto name = bson::find(doc.view(), "name");
      Json row = Json::object();
      row["name"] = name && BSON_ITER_HOLDS_UTF8(&*name) ? std::string(bson_iter_utf8(&*name, nullptr)) : std::string();
      // The counter is nested in the $indexStats document, hence the dotted path.
      row["ops"] = statistic_number(doc.view(), "accesses.ops");
      usage.push_back(std::move(row));
    }
  }
  Json out = Json::object();
  out["indexes"] = std::move(indexes);
  out["usage"] = std::move(usage);
  return ai::to_pretty_json(out);
}

ToolResult sample_schema_tool(const ToolRun& run) {
  std::string db = TRY(require_database(run.target));
  std::string coll = TRY(require_collection(run.target));
  // A filter that does not parse ends the call here, before the server is asked.
  std::optional<bson::Document> filter = TRY(tool_arg_document(run.arguments, "filter"));
  const std::int64_t size = tool_arg_int(run.arguments, "sample_size", 200, 1000);
  bson::Document match;
  // Filled only when there is a filter, and left out of the pipeline otherwise, because the server
  // rejects a stage that is an empty document.
  if (filter) append_doc(match, "$match", *filter);
  bson::Document sample_spec;
  append_int64(sample_spec, "size", size);
  bson::Document sample;
  append_doc(sample, "$sample", sample_spec);
  // $match comes first so that the sample is drawn from matching documents. With filter {status:
  // "open"} and size 50 the pipeline is [{$match: {status: "open"}}, {$sample: {size: 50}}],
  // giving up to 50 open documents; the other order would sample 50 of any status and keep only
  // the open ones.
  bson::Document pipeline = filter ? array_of("pipeline", {&match, &sample}) : array_of("pipeline", {&sample});
  std::vector<bson::Document> docs = TRY(aggregate_all(run.client, db, coll, pipeline));
  // These pointers refer to the documents in `docs`, which must not be changed or destroyed before
  // infer_schema has read them.
  std::vector<const bson_t*> views;
  views.reserve(docs.size());
  for (const auto& doc : docs) views.push_back(&doc.get());
  Json out = Json::object();
  // The number of documents received, not the number asked for: a size of 200 on a collection of
  // 30 documents reports 30.
  out["sampled"] = static_cast<std::uint64_t>(docs.size());
  out["fields"] = data::infer_schema(views);
  return ai::to_pretty_json(out);
}

}  // namespace mg::tools
