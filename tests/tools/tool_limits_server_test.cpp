// Tool answers that could grow past what the model receives: documents are
// read only until the output limit, so a large result is never held whole;
// options that would run something other than the call shows are refused on
// the server road too.

#include <string>
#include <utility>
#include <vector>

#include "ai/text.hpp"
#include "tools/tools_fixture.hpp"

namespace mg::tools::testing {
namespace {

TEST_F(ToolsOnServer, LargeResultsAreReadOnlyToTheOutputLimit) {
  const std::string big(100'000, 'b');
  Json docs = Json::array();
  for (int i = 0; i < 30; ++i) docs.push_back({{"_id", i}, {"blob", big}});
  ok("insert_documents", {{"documents", docs.dump()}}, "big");
  for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
           {"find", Json{{"limit", 100}, {"sort", "{_id: 1}"}}},
           {"aggregate", Json{{"pipeline", "[{$sort: {_id: 1}}]"}, {"limit", 100}}}}) {
    std::string text = ok(tool, args, "big");
    EXPECT_NE(text.find("[\u2026 output limit reached after 1 document(s); the rest were not read \u2026]"),
              std::string::npos)
        << tool << ": " << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_LE(ai::count_chars(text), 16000U + 100U) << tool;
  }
  // Small results are whole, without the line.
  std::string small = ok("find", Json{{"projection", "{blob: 0}"}, {"limit", 3}, {"sort", "{_id: 1}"}}, "big");
  EXPECT_EQ(Json::parse(small), Json::parse(R"([{"_id": 0}, {"_id": 1}, {"_id": 2}])"));
}

TEST_F(ToolsOnServer, OptionsThatRewriteTheCallAreRefusedBeforeAnythingRuns) {
  seed("items", 3);
  EXPECT_EQ(failure("create_index", {{"keys", "{n: 1}"}, {"options", "{key: {status: 1}, name: 'n_1'}"}}),
            "'options' may not set 'key'; pass it as 'keys'.");
  EXPECT_EQ(failure("create_collection", {{"options", "{create: 'other_name'}"}}, "harmless"),
            "'options' may not set 'create'; pass it as 'collection'.");
  // Nothing was created.
  Json indexes = ok_json("list_indexes", Json::object());
  EXPECT_EQ(indexes["indexes"].size(), 1U) << indexes.dump();
  std::string collections = ok("list_collections", Json::object(), "");
  EXPECT_EQ(collections.find("other_name"), std::string::npos) << collections;
  EXPECT_EQ(collections.find("harmless"), std::string::npos) << collections;
}

}  // namespace
}  // namespace mg::tools::testing
