// The catalogue as models and agents see it: names, order, schema shapes
// and key orders.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/catalogue.hpp"

namespace mg::tools {
namespace {

using Json = mg::Json;

// Collects the keys in the order the object iterates them, so comparing the result with a vector
// checks the key order as well as the set of keys. An empty object gives an empty vector.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Returns a reference into the vector that was passed in, so the caller must keep that vector
// alive; the tests hold it in a local 'all' for this reason. An unknown name throws, which fails
// the test with the tool's name in the message.
const ToolSpec& spec(const std::vector<ToolSpec>& all, const std::string& name) {
  for (const auto& s : all) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no tool " + name);
}

TEST(ToolCatalogue, TwentyToolsInOrder) {
  const std::vector<std::string> expected{"get_user_view",
                                          "list_connections",
                                          "list_databases",
                                          "list_collections",
                                          "collection_stats",
                                          "list_indexes",
                                          "sample_schema",
                                          "find",
                                          "count",
                                          "aggregate",
                                          "explain",
                                          "server_status",
                                          "current_ops",
                                          "slow_operations",
                                          "analyze_query",
                                          "run_read_command",
                                          "insert_documents",
                                          "update_documents",
                                          "create_index",
                                          "create_collection"};
  auto all = tool_catalogue();
  std::vector<std::string> names;
  names.reserve(all.size());
  for (const auto& s : all) names.push_back(s.name);
  // Comparing vectors pins the order too: two swapped tools fail here even though the set of names
  // is the same.
  EXPECT_EQ(names, expected);
  // Guards the expected list itself: a name entered twice in both the catalogue and the list would
  // pass the comparison above, but the set would then hold fewer than 20 names.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 20U);
}

TEST(ToolCatalogue, SchemaShapes) {
  auto all = tool_catalogue();
  // One row per tool. The two key lists are compared in order, and 'required' is compared by
  // value.
  struct Case {
    std::string tool;
    std::vector<std::string> schema_keys;
    std::vector<std::string> properties;
    Json required;  // null: no "required" key
  };
  // The rows separate two forms of "nothing is required": nullptr means the schema has no
  // "required" key at all, as for list_databases, while Json::array() means the key is there with
  // an empty list, as for list_collections and find.
  const std::vector<Case> cases{
      {"get_user_view", {"type", "properties", "additionalProperties"}, {}, nullptr},
      {"list_databases", {"type", "properties", "additionalProperties"}, {"connection_id"}, nullptr},
      {"list_collections",
       {"type", "properties", "required", "additionalProperties"},
       {"connection_id", "database", "collection"},
       Json::array()},
      {"find",
       {"type", "properties", "required", "additionalProperties"},
       {"connection_id", "database", "collection", "filter", "projection", "sort", "skip", "limit"},
       Json::array()},
      {"slow_operations", {"type", "properties", "additionalProperties"}, {"connection_id", "limit"}, nullptr},
      {"analyze_query",
       {"type", "properties", "required", "additionalProperties"},
       {"connection_id", "database", "collection", "command", "docs_examined", "keys_examined", "returned",
        "plan_summary", "has_sort_stage"},
       Json::array({"command"})},
      {"run_read_command",
       {"type", "properties", "required", "additionalProperties"},
       {"connection_id", "database", "command"},
       Json::array({"command"})},
      {"update_documents",
       {"type", "properties", "required", "additionalProperties"},
       {"connection_id", "database", "collection", "filter", "update", "multi"},
       Json::array({"filter", "update"})},
  };
  for (const auto& c : cases) {
    const Json& schema = spec(all, c.tool).input_schema;
    EXPECT_EQ(keys_of(schema), c.schema_keys) << c.tool;
    // For get_user_view the expected list is empty: "properties" must still be present, as an
    // object without members.
    EXPECT_EQ(keys_of(schema["properties"]), c.properties) << c.tool;
    // A null row checks that the key is absent, because comparing values could not tell a missing
    // key from one that holds null.
    if (c.required.is_null()) {
      EXPECT_FALSE(schema.contains("required")) << c.tool;
    } else {
      EXPECT_EQ(schema["required"], c.required) << c.tool;
    }
    EXPECT_EQ(schema["additionalProperties"], false) << c.tool;
  }
}

TEST(ToolCatalogue, PropertyDefinitionsAndTexts) {
  auto all = tool_catalogue();
  const Json& find = spec(all, "find").input_schema["properties"];
  // Comparing the dumped text fixes the order of the members inside a definition as well as their
  // values, so moving "minimum" before "type" would fail.
  EXPECT_EQ(find["skip"].dump(), R"({"type":"integer","minimum":0})");
  EXPECT_EQ(find["limit"].dump(), R"({"type":"integer","minimum":1,"maximum":100,"description":"Padrão 20."})");
  // The sample size has its own upper bound of 1000, apart from the 100 that 'limit' has in find.
  EXPECT_EQ(spec(all, "sample_schema").input_schema["properties"]["sample_size"]["maximum"].dump(), "1000");
  EXPECT_EQ(find["filter"]["description"],
            "Documento em sintaxe JSON ou mongosh (ObjectId(\"...\"), ISODate(\"...\"), /regex/), como string.");
  EXPECT_EQ(
      find["connection_id"].dump(),
      R"({"type":"string","description":"Id de list_connections. Omita para usar a conexão que o usuário está vendo."})");
  // This description ends its list with the single character U+2026, while the one for
  // update_documents below uses three ASCII dots. The texts are matched byte for byte, so the two
  // spellings cannot be exchanged.
  EXPECT_NE(spec(all, "analyze_query").description.find("skip\u2026)"), std::string::npos);
  EXPECT_NE(spec(all, "update_documents").description.find("$push...)"), std::string::npos);
  EXPECT_EQ(spec(all, "count").description, "Conta documentos que casam com um filtro.");
}

// tool_schema merges a tool's own properties into the three shared ones. An own property with a
// shared name takes over that place, and a new one goes to the end: 'database' stays second and
// 'extra' becomes fourth.
TEST(ToolCatalogue, ToolSchemaReplacesInPlaceAndIgnoresNonObjects) {
  Json own = Json::object();
  own["database"] = Json{{"type", "string"}};
  own["extra"] = Json{{"type", "boolean"}};
  Json schema = tool_schema(own, {"extra"});
  EXPECT_EQ(keys_of(schema["properties"]),
            (std::vector<std::string>{"connection_id", "database", "collection", "extra"}));
  // The own definition replaces the shared one as a whole, so no shared description is left beside
  // the type.
  EXPECT_EQ(schema["properties"]["database"].dump(), R"({"type":"string"})");
  EXPECT_EQ(schema["required"], Json::array({"extra"}));

  // A value that is not an object counts as no own properties. The shared three remain, and the
  // empty list of required names is still written as an empty array.
  Json plain = tool_schema(nullptr, {});
  EXPECT_EQ(keys_of(plain["properties"]), (std::vector<std::string>{"connection_id", "database", "collection"}));
  EXPECT_EQ(plain["required"], Json::array());
}

TEST(ToolCatalogue, ToolExistsComparesExactly) {
  EXPECT_TRUE(tool_exists("find"));
  EXPECT_TRUE(tool_exists("create_collection"));
  // Near misses of a real name come first: another case, a leading space and a trailing space are
  // neither folded nor trimmed. The empty string and names outside the catalogue follow.
  for (const char* name : {"Find", " find", "find ", "", "delete_documents", "drop_collection"}) {
    EXPECT_FALSE(tool_exists(name)) << name;
  }
}

}  // namespace
}  // namespace mg::tools
