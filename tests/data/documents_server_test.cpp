// The document commands against the test server, through the command table.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "ipc/json_text.hpp"

namespace mg::data::testing {
namespace {

class Documents : public ServerCommandTest {
 protected:
  // Inserts documents typed in shell syntax; returns their ids.
  Json insert(std::string_view coll, std::string_view typed) {
    return harness_.ok("insert_documents", on(coll, {{"documents", typed}}));
  }
  Json find(std::string_view coll, Json query) { return harness_.ok("find_documents", on(coll, {{"query", query}})); }
  std::vector<int> field_n(const Json& result) {
    std::vector<int> out;
    for (const Json& d : result["docs"]) out.push_back(std::stoi(d["n"]["$numberInt"].get<std::string>()));
    return out;
  }
};

TEST_F(Documents, InsertFindRoundTripInCanonicalForm) {
  Json ids = insert(
      "items", "[{a: 1}, {_id: 5, n: 2, d: 2.0, big: NumberLong(7), when: ISODate('1970-01-01T00:00:00Z')}, {c: 'x'}]");
  ASSERT_TRUE(ids.is_array());
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(ids[0].contains("$oid")) << ids.dump();
  EXPECT_EQ(ids[1].dump(), R"({"$numberInt":"5"})");
  EXPECT_TRUE(ids[2].contains("$oid"));
  EXPECT_NE(ids[0], ids[2]);

  Json one = find("items", {{"filter", "{_id: 5}"}});
  ASSERT_EQ(one["docs"].size(), 1u);
  EXPECT_EQ(one["docs"][0].dump(), R"({"_id":{"$numberInt":"5"},"n":{"$numberInt":"2"},"d":{"$numberDouble":"2.0"},)"
                                   R"("big":{"$numberLong":"7"},"when":{"$date":{"$numberLong":"0"}}})");
  EXPECT_TRUE(one["elapsedMs"].is_number_float());
  // The ids given back select the documents they came from.
  Json by_id = find("items", {{"filter", "{_id: " + ids[0].dump() + "}"}});
  ASSERT_EQ(by_id["docs"].size(), 1u);
  EXPECT_EQ(by_id["docs"][0]["a"].dump(), R"({"$numberInt":"1"})");
  // A single document (not an array) is a list of one.
  EXPECT_EQ(insert("items", "{only: true}").size(), 1u);
}

TEST_F(Documents, FindOptions) {
  std::string many = "[";
  for (int i = 0; i < 30; ++i) many += "{n: " + std::to_string(i) + ", odd: " + (i % 2 ? "true" : "false") + "},";
  insert("nums", many + "]");

  // Without a limit of its own, or with 0 or a negative one: 20.
  for (Json limit : {Json(nullptr), Json(0), Json(-3)}) {
    EXPECT_EQ(find("nums", {{"limit", limit}})["docs"].size(), 20u) << limit.dump();
  }
  EXPECT_EQ(find("nums", {{"limit", 500}})["docs"].size(), 30u);
  Json page = find("nums", {{"filter", "{odd: true}"},
                            {"sort", "{n: -1}"},
                            {"skip", 2},
                            {"limit", 3},
                            {"projection", "{_id: 0, n: 1}"},
                            {"maxTimeMs", 0},
                            {"hint", " "},
                            {"other", 1}});
  EXPECT_EQ(field_n(page), (std::vector<int>{25, 23, 21}));
  EXPECT_EQ(page["docs"][0].dump(), R"({"n":{"$numberInt":"25"}})");
  // A skip far beyond the documents, even beyond the signed range.
  EXPECT_EQ(find("nums", {{"skip", 18446744073709551615ull}})["docs"].size(), 0u);
  // A collation with a locale is sent (the test server implements none and
  // says so); without one, it is refused before anything is sent.
  EXPECT_EQ(harness_.error_code("find_documents", on("nums", {{"query", {{"collation", "{locale: 'simple'}"}}}})),
            "mongo.command");
  EXPECT_EQ(harness_.error_code("find_documents", on("nums", {{"query", {{"collation", "{strength: 1}"}}}})), "other");
}

TEST_F(Documents, FindErrors) {
  // The connection is checked before the query is parsed.
  Json bad_closed = {{"connId", "closed"}, {"db", db_}, {"coll", "x"}, {"query", {{"filter", "{a: "}}}};
  EXPECT_EQ(harness_.error_code("find_documents", bad_closed), "conn.notConnected");
  auto parse = harness_.call("find_documents", on("x", {{"query", {{"filter", "{a: }"}}}}));
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().value()["code"].get<std::string>().rfind("parse.", 0), 0u);
  EXPECT_TRUE(parse.error().value().contains("/params/line"_json_pointer));
  // The server's refusals, with the server's code name.
  auto refused = harness_.call("find_documents", on("x", {{"query", {{"sort", "{a: 5}"}}}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value()["code"], "mongo.command");
  EXPECT_EQ(refused.error().value().value("/params/codeName"_json_pointer, std::string()), "Location15975");
  EXPECT_EQ(harness_.error_code("find_documents", on("x", {{"query", {{"projection", "{a: 1, b: 0}"}}}})),
            "mongo.command");
  auto not_object = harness_.call("find_documents", on("x", {{"query", "x"}}));
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().message(),
            "invalid args `query` for command `find_documents`: invalid type: string \"x\", expected struct FindQuery");
}

TEST_F(Documents, Count) {
  insert("c", "[{k: 1}, {k: 1}, {k: 2}]");
  struct Case {
    Json filter;
    int count;
    bool estimated;
  };
  const Case cases[] = {{nullptr, 3, true}, {" \n", 3, true}, {"{}", 3, true}, {"{k: 1}", 2, false}};
  for (const Case& c : cases) {
    Json args = on("c", {{"maxTimeMs", 0}});
    if (!c.filter.is_null()) args["filter"] = c.filter;
    Json result = harness_.ok("count_documents", args);
    EXPECT_EQ(result.dump(), Json({{"count", c.count}, {"estimated", c.estimated}}).dump()) << c.filter.dump();
  }
  EXPECT_EQ(harness_.error_code("count_documents", on("c", {{"filter", "[1]"}})), "parse.expectedObject");
  EXPECT_EQ(harness_.error_code("count_documents", {{"connId", "x"}, {"db", db_}, {"coll", "c"}, {"filter", "[1]"}}),
            "conn.notConnected");
}

TEST_F(Documents, InsertErrors) {
  // Checked before the connection: also for a connection that is not open.
  EXPECT_EQ(harness_.error_code("insert_documents", on("i", {{"documents", "[]"}})), "docs.nothingToInsert");
  EXPECT_EQ(harness_.error_code("insert_documents", {{"connId", "x"}, {"db", db_}, {"coll", "i"}, {"documents", "[]"}}),
            "docs.nothingToInsert");
  EXPECT_EQ(harness_.error_code("insert_documents", on("i", {{"documents", "[{a: 1}, 5]"}})), "parse.itemsNotObjects");
  EXPECT_EQ(harness_.error_code("insert_documents", on("i", {{"documents", ""}})), "parse.valueEnd");
  insert("i", "{_id: 1}");
  EXPECT_EQ(harness_.error_code("insert_documents", on("i", {{"documents", "[{_id: 2}, {_id: 1}]"}})),
            "mongo.duplicateKey");
}

TEST_F(Documents, ReplaceAndDelete) {
  Json ids = insert("r", "[{_id: 1, v: 'a', w: 1}, {v: 'b'}]");
  ASSERT_EQ(ids.size(), 2u);
  // Without "_id": the document keeps its id.
  EXPECT_TRUE(harness_.ok("replace_document", on("r", {{"id", ids[1]}, {"document", "{v: 'B'}"}})).is_null());
  Json b = find("r", {{"filter", "{v: 'B'}"}});
  ASSERT_EQ(b["docs"].size(), 1u);
  EXPECT_EQ(b["docs"][0]["_id"], ids[1]);
  // An equal "_id" (relaxed id from the interface) is accepted.
  EXPECT_TRUE(harness_.ok("replace_document", on("r", {{"id", 1}, {"document", "{v: 'A', _id: 1}"}})).is_null());
  EXPECT_EQ(find("r", {{"filter", "{_id: 1}"}})["docs"][0].dump(), R"({"_id":{"$numberInt":"1"},"v":"A"})");

  struct Case {
    Json id;
    const char* document;
    const char* code;
  };
  const Case failures[] = {
      {1, "{_id: NumberLong(1), v: 1}", "docs.idImmutable"},
      {1, "{_id: 2}", "docs.idImmutable"},
      // A key BSON cannot hold is reported first, wherever it stands.
      {1, "{_id: 2, 'a\\0b': 1}", "mongo"},
      {1, "{'a\\0b': 1, _id: 2}", "mongo"},
      {1, "{_id: {'a\\0b': 1}}", "mongo"},
      {99, "{v: 1}", "docs.notFound"},
      {{{"$oid", "zz"}}, "{v: 1}", "other"},
      {1, "{$set: {v: 1}}", "mongo.invalidArgument"},
      {1, "{v: }", "parse.unexpectedChar"},
  };
  for (const Case& c : failures) {
    auto reply = harness_.call("replace_document", on("r", {{"id", c.id}, {"document", c.document}}));
    ASSERT_FALSE(reply.has_value()) << c.document;
    EXPECT_EQ(reply.error().value()["code"], c.code) << c.document << " " << reply.error().value().dump();
  }

  EXPECT_EQ(harness_.ok("delete_document", on("r", {{"id", 99}})), 0);
  EXPECT_EQ(harness_.ok("delete_document", on("r", {{"id", ids[1]}})), 1);
  EXPECT_EQ(harness_.ok("delete_document", on("r", {{"id", {{"$numberInt", "1"}}}})), 1);
  EXPECT_EQ(harness_.error_code("delete_document", on("r", {{"id", {{"$oid", "12"}}}})), "other");
  EXPECT_EQ(harness_.ok("count_documents", on("r", {{"filter", "{}"}}))["count"], 0);
}

// Ids sent back by the interface in relaxed form reach the server with the
// type they have in the collection: a plain integer beyond 32 bits is a
// 64-bit integer, a fraction a double, an object an embedded document.
TEST_F(Documents, RelaxedIdsKeepTheirStoredType) {
  insert("ids", "[{_id: NumberLong(3000000000), v: 1}, {_id: 2.5, v: 2}, {_id: 's', v: 3}, {_id: {a: 1, b: 2}, v: 4}]");
  struct Case {
    const char* name;
    Json id;
    const char* typed_id;  // the same id as the document may type it
  };
  const Case cases[] = {
      {"64-bit", 3000000000LL, "NumberLong(3000000000)"},
      {"double", 2.5, "2.5"},
      {"string", "s", "'s'"},
      {"document", {{"a", 1}, {"b", 2}}, "{b: 2, a: 1}"},
  };
  for (const Case& c : cases) {
    // An equal typed "_id" is accepted; for a document its fields may come
    // in another order.
    auto replaced =
        harness_.call("replace_document",
                      on("ids", {{"id", c.id}, {"document", std::string("{_id: ") + c.typed_id + ", v: 'new'}"}}));
    EXPECT_TRUE(replaced.has_value()) << c.name << " " << (replaced ? "" : replaced.error().value().dump());
    EXPECT_EQ(harness_.ok("delete_document", on("ids", {{"id", c.id}})), 1) << c.name;
  }
  // A 32-bit "_id" against a 64-bit id of the same number is another value.
  insert("ids", "{_id: NumberLong(7)}");
  EXPECT_EQ(
      harness_.error_code("replace_document", on("ids", {{"id", {{"$numberLong", "7"}}}, {"document", "{_id: 7}"}})),
      "docs.idImmutable");
  // An unsigned id beyond the signed 64-bit range is read as a double: no
  // error, nothing matches.
  EXPECT_EQ(harness_.ok("delete_document", on("ids", {{"id", 18446744073709551615ull}})), 0);
  EXPECT_EQ(harness_.ok("count_documents", on("ids", {{"filter", "{}"}}))["count"], 1);
}

TEST_F(Documents, ParallelFindsAndDisconnectDuringAFind) {
  std::string docs = "[";
  for (int i = 0; i < 2000; ++i) docs += "{n: " + std::to_string(i) + ", pad: '" + std::string(200, 'x') + "'},";
  insert("big", docs + "]");
  // Two finds at once on one connection, both complete.
  auto first = harness_.start("find_documents", on("big", {{"query", {{"limit", 2000}}}}));
  auto second = harness_.start("find_documents", on("big", {{"query", {{"limit", 2000}, {"sort", "{n: -1}"}}}}));
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(ipc::materialize(*a)["docs"].size(), 2000u);
  EXPECT_EQ(ipc::materialize(*b)["docs"].size(), 2000u);

  // A second connection that is closed while its find runs: the find ends
  // (with its documents or an error, never hanging) and the close completes.
  const std::string other = harness_.ok("connect", {{"uri", uri_}})["connId"];
  auto running =
      harness_.start("find_documents", {{"connId", other}, {"db", db_}, {"coll", "big"}, {"query", {{"limit", 2000}}}});
  EXPECT_TRUE(harness_.ok("disconnect", {{"connId", other}}).is_null());
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto outcome = running.get();
  if (outcome) {
    EXPECT_EQ(ipc::materialize(*outcome)["docs"].size(), 2000u);
  } else {
    EXPECT_EQ(outcome.error().value()["code"], "conn.notConnected");
  }
  EXPECT_EQ(harness_.error_code("find_documents",
                                {{"connId", other}, {"db", db_}, {"coll", "big"}, {"query", Json::object()}}),
            "conn.notConnected");
}

// A find larger than one reply of the server and one piece of the list:
// every document comes back whole and in order, large and odd ones too, and
// the reply's text as the doors take it is the same text.
TEST_F(Documents, LargeFindsComeBackWholeAcrossBatchesAndPieces) {
  // In the shell's syntax, and as it reads.
  const std::string odd = R"(caf\u00e9 日本 😀 \"q\" \\ \n \u0001)";
  const std::string odd_value = "caf\xC3\xA9 日本 😀 \"q\" \\ \n \x01";
  for (int batch = 0; batch < 4; ++batch) {
    std::string docs = "[";
    for (int i = batch * 200; i < batch * 200 + 200; ++i) {
      docs += "{n: " + std::to_string(i) + ", pad: '" + std::string(3000 + i, 'y') + "', odd: \"" + odd + "\"},";
    }
    insert("large", docs + "]");
  }
  insert("large",
         "{n: 800, big: '" + std::string(std::size_t{1200} * 1024, 'z') + "', l: NumberLong('-9007199254740993')}");
  auto found = harness_.call("find_documents", on("large", {{"query", {{"limit", 1000}, {"sort", "{n: 1}"}}}}));
  ASSERT_TRUE(found.has_value());
  const Json reply = std::move(*found);
  const std::string copied = ipc::json_text(reply);
  ASSERT_GT(copied.size(), std::size_t{3} << 20);
  const ipc::TextBuffer taken = ipc::reply_text(Json(reply));
  EXPECT_TRUE(taken.view() == copied);
  const Json docs = Json::parse(copied)["docs"];
  ASSERT_EQ(docs.size(), 801u);
  for (int i = 0; i < 800; ++i) {
    ASSERT_EQ(docs[i]["n"]["$numberInt"], std::to_string(i));
    ASSERT_EQ(docs[i]["pad"].get<std::string>().size(), static_cast<std::size_t>(3000 + i)) << i;
    ASSERT_EQ(docs[i]["odd"], odd_value) << i;
  }
  EXPECT_EQ(docs[800]["big"].get<std::string>(), std::string(std::size_t{1200} * 1024, 'z'));
  EXPECT_EQ(docs[800]["l"].dump(), R"({"$numberLong":"-9007199254740993"})");
}

}  // namespace
}  // namespace mg::data::testing
