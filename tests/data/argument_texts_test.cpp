// The refusals of the data commands' arguments, word for word: which
// argument is named first, and the text of its decoder. Refused arguments
// never reach a connection, so no server is needed.

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

#include "command_harness.hpp"
#include "data/stage_preview.hpp"

namespace mg::data {
namespace {

using Json = mg::Json;

// A collection target, with the keys of `extra` added or replaced.
Json on_collection(const char* extra) {
  Json args = {{"connId", "c1"}, {"db", "shop"}, {"coll", "orders"}};
  const Json added = Json::parse(extra);
  for (const auto& [key, value] : added.items()) args[key] = value;
  return args;
}

TEST(DataArguments, AreRefusedWithTheTextOfTheirFirstFault) {
  testing::CommandHarness harness;
  struct Row {
    const char* command;
    const char* args;  // added to a collection target, or replacing its keys
    const char* refusal;
  };
  const Row rows[] = {
      // The target is read first, in its order.
      {"list_databases", R"({"connId": 5})",
       "invalid args `connId` for command `list_databases`: invalid type: integer `5`, expected a string"},
      {"list_collections", R"({"db": null})",
       "invalid args `db` for command `list_collections`: invalid type: null, expected a string"},
      {"drop_collection", R"({"db": 1, "coll": 2})",
       "invalid args `db` for command `drop_collection`: invalid type: integer `1`, expected a string"},
      {"collection_stats", R"({"coll": false})",
       "invalid args `coll` for command `collection_stats`: invalid type: boolean `false`, expected a string"},
      {"update_many", R"({"coll": 5, "filter": 5})",
       "invalid args `coll` for command `update_many`: invalid type: integer `5`, expected a string"},
      // The find query is a record.
      {"find_documents", R"({})",
       "invalid args `query` for command `find_documents`: command find_documents missing required key query"},
      {"find_documents", R"({"query": "x"})",
       "invalid args `query` for command `find_documents`: invalid type: string \"x\", expected struct FindQuery"},
      {"find_documents", R"({"query": {"limit": 1.5}})",
       "invalid args `query` for command `find_documents`: invalid type: floating point `1.5`, expected i64"},
      {"explain_find", R"({"query": null})",
       "invalid args `query` for command `explain_find`: invalid type: null, expected struct FindQuery"},
      {"explain_find", R"({"query": {}, "verbosity": 3})",
       "invalid args `verbosity` for command `explain_find`: invalid type: integer `3`, expected a string"},
      // Optional values: null is none, any other kind is refused.
      {"count_documents", R"({"filter": null, "maxTimeMs": -1})",
       "invalid args `maxTimeMs` for command `count_documents`: invalid value: integer `-1`, expected u64"},
      {"count_documents", R"({"filter": []})",
       "invalid args `filter` for command `count_documents`: invalid type: sequence, expected a string"},
      {"create_index", R"({"keys": "{a: 1}", "options": 1})",
       "invalid args `options` for command `create_index`: invalid type: integer `1`, expected a string"},
      {"analyze_schema", R"({"sampleSize": 9223372036854775808})",
       "invalid args `sampleSize` for command `analyze_schema`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      // Documents are texts; an id is any value, null included.
      {"insert_documents", R"({"documents": {"a": 1}})",
       "invalid args `documents` for command `insert_documents`: invalid type: map, expected a string"},
      {"replace_document", R"({"id": null})",
       "invalid args `document` for command `replace_document`: command replace_document missing required key "
       "document"},
      {"replace_document", R"({"document": "{}"})",
       "invalid args `id` for command `replace_document`: command replace_document missing required key id"},
      {"delete_document", R"({})",
       "invalid args `id` for command `delete_document`: command delete_document missing required key id"},
      {"rename_collection", R"({"from": "a", "to": 5})",
       "invalid args `to` for command `rename_collection`: invalid type: integer `5`, expected a string"},
      {"set_index_hidden", R"({"name": "a_1", "hidden": "yes"})",
       "invalid args `hidden` for command `set_index_hidden`: invalid type: string \"yes\", expected a boolean"},
      // The aggregation's options are a record, object or array.
      {"run_aggregation", R"({"pipeline": "[]", "options": []})",
       "invalid args `options` for command `run_aggregation`: invalid length 0, expected struct AggregateOptions "
       "with 3 elements"},
      {"run_aggregation", R"({"pipeline": "[]", "options": {"previewLimit": "5"}})",
       "invalid args `options` for command `run_aggregation`: invalid type: string \"5\", expected i64"},
      {"run_aggregation", R"({"pipeline": 1, "options": 1})",
       "invalid args `pipeline` for command `run_aggregation`: invalid type: integer `1`, expected a string"},
      // The stages are a list of texts or nulls, of bounded length, read
      // before the sizes.
      {"preview_stages", R"({"stages": "{}"})",
       "invalid args `stages` for command `preview_stages`: invalid type: string \"{}\", expected a sequence"},
      {"preview_stages", R"({"stages": ["{}", null, 5], "sampleSize": "x"})",
       "invalid args `stages` for command `preview_stages`: invalid type: integer `5`, expected a string"},
      {"preview_stages", R"({"stages": [null], "sampleSize": 1, "maxTimeMs": 1.5})",
       "invalid args `maxTimeMs` for command `preview_stages`: invalid type: floating point `1.5`, expected u64"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(harness.reply_text(row.command, on_collection(row.args)), Json(row.refusal).dump())
        << row.command << " " << row.args;
  }

  // Too many stages are refused before the sizes are looked at.
  Json stages = Json::array();
  for (std::size_t i = 0; i <= kMaxPreviewStages; ++i) stages.push_back(nullptr);
  Json args = on_collection(R"({"sampleSize": "x"})");
  args["stages"] = stages;
  EXPECT_EQ(harness.reply_text("preview_stages", args),
            Json("invalid args `stages` for command `preview_stages`: at most " + std::to_string(kMaxPreviewStages) +
                 " stages can be previewed, got " + std::to_string(kMaxPreviewStages + 1))
                .dump());
}

}  // namespace
}  // namespace mg::data
