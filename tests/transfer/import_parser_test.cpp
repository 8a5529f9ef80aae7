/*
 * Checks how JSON and CSV text turns into BSON documents, by writing small files to a temporary
 * folder and reading them through parse_import_file or preview_import. The reader hands each
 * document or bad row to a callback, whose return value says whether to go on, while a fault of
 * the file as a whole comes back as the error of the call. Much of what is tested here is on which
 * of these two ways a fault arrives, and whether reading continues after it. Documents are
 * compared as canonical extended JSON, so that number types count as well as values.
 */
#include "transfer/import_parser.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include "colliding_names.hpp"
#include "testing.hpp"
#include "transfer/import_job.hpp"
#include "transfer_test_util.hpp"

namespace mg::transfer {
namespace {

using testing::write_file;

// Keeps apart the two ways a fault is reported: those passed to the callback land in items, those
// returned by the call in outcome. A read can therefore end "ok" and still hold "!json" among its
// items.
struct Parsed {
  std::vector<std::string> items;  // documents as canonical text, errors as "!code"
  std::string outcome;             // "ok", or "!code"
  // Filled when the read succeeds; after a refused header it stays empty.
  std::vector<std::string> headers;
};

// Reads the content from a file in a folder of its own. The callback asks the reader to stop once
// stop_after items are held, so a case meant to yield more than 1000 needs a higher limit.
Parsed parse(const std::string& content, const ReadOptions& options, std::size_t stop_after = 1000) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "in.txt").string();
  write_file(path, content);
  Parsed out;
  auto r = parse_import_file(path, options, [&](Result<bson::Document> item) {
    // The "!" keeps an error code from being taken for a document, whose text begins with "{".
    out.items.push_back(item ? testing::text(*item) : "!" + item.error().code());
    return out.items.size() < stop_after;
  });
  out.outcome = r ? "ok" : "!" + r.error().code();
  if (r) out.headers = *r;
  return out;
}

// An absent delimiter and an empty one are separate inputs; the CSV cases pass "" to check that it
// also means a comma.
ReadOptions opts(std::string format, std::optional<std::string> delimiter = std::nullopt) {
  ReadOptions o;
  o.format = std::move(format);
  o.delimiter = std::move(delimiter);
  return o;
}
ReadOptions json() { return opts("json"); }
ReadOptions csv() { return opts("csv"); }

// Arrays and streams of values treat faults differently. In an array, an element that is no object
// is one bad item and reading goes on: [{"a":1},5,{"a":3}] gives three items. In a stream the
// first fault is the last item: {"a":1} 5 {"a":3} gives two. A syntax fault in an array, even
// after good elements, fails the whole read with no items handed over, while in a stream it is an
// item and the outcome stays "ok".
TEST(ImportParser, Json) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> items;
    const char* outcome;
  } cases[] = {
      {"bom then array", "\xEF\xBB\xBF\n[{\"a\":1}]", {R"({"a":{"$numberInt":"1"}})"}, "ok"},
      {"blanks only", " \n\t ", {}, "ok"},
      {"empty file", "", {}, "ok"},
      {"lines, third bad",
       "{\"a\":1}\n{\"a\":2}\n{x}\n{\"a\":4}",
       {R"({"a":{"$numberInt":"1"}})", R"({"a":{"$numberInt":"2"}})", "!json"},
       "ok"},
      {"stream, number stops", "{\"a\":1} 5 {\"a\":3}", {R"({"a":{"$numberInt":"1"}})", "!import.notObject"}, "ok"},
      {"array goes on",
       "[{\"a\":1},5,{\"a\":3}]",
       {R"({"a":{"$numberInt":"1"}})", "!import.notObject", R"({"a":{"$numberInt":"3"}})"},
       "ok"},
      {"top-level oid", "{\"$oid\":\"64b7f0c2a1b2c3d4e5f60718\"}", {"!import.notObject"}, "ok"},
      {"bad wrapper", "{\"_id\":{\"$oid\":\"zz\"}}", {"!other"}, "ok"},
      {"array then value", "[{\"a\":1}] {\"b\":2}", {}, "!json"},
      {"array cut short", "[{\"a\":1},", {}, "!json"},
      {"deep array", std::string(5000, '[') + std::string(5000, ']'), {}, "!json"},
      {"deep stream", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", {}, "!json"},
      {"invalid utf-8", "{\"a\":\"\xff\"}", {"!json"}, "ok"},
      {"escapes", R"({"a":"\u00e9\u00C9\ud83d\uDE00\u0041"})", {"{\"a\":\"\u00e9\u00c9\U0001F600A\"}"}, "ok"},
      {"bad escape", R"({"a":"\u00g9"})", {"!json"}, "ok"},
      {"escape cut short", R"({"a":"\u00)", {"!json"}, "ok"},
      {"big integer",
       "{\"n\":18446744073709551616,\"m\":-9223372036854775808,\"k\":9223372036854775807}",
       {R"({"n":{"$numberDouble":"1.8446744073709552E+19"},"m":{"$numberLong":"-9223372036854775808"},"k":{"$numberLong":"9223372036854775807"}})"},
       "ok"},
      {"extended json",
       R"({"d":{"$date":"2024-01-31T00:00:00Z"},"l":{"$numberLong":"5"}})",
       {R"({"d":{"$date":{"$numberLong":"1706659200000"}},"l":{"$numberLong":"5"}})"},
       "ok"},
  };
  for (auto& c : cases) {
    Parsed p = parse(c.content, json());
    if (std::string_view(c.name) == "deep stream") {
      // A stream reports the fault as its one error item.
      EXPECT_EQ(p.items, std::vector<std::string>{"!json"}) << c.name;
      continue;
    }
    // 18446744073709551616 is 2^64, beyond any 64-bit integer, so it becomes a double; its type is
    // checked and not its printed digits. The smallest int64 beside it has to come through
    // exactly.
    if (std::string_view(c.name) == "big integer") {
      ASSERT_EQ(p.items.size(), 1u);
      EXPECT_NE(p.items[0].find("$numberDouble"), std::string::npos) << p.items[0];
      EXPECT_NE(p.items[0].find(R"("m":{"$numberLong":"-9223372036854775808"})"), std::string::npos) << p.items[0];
      continue;
    }
    EXPECT_EQ(p.items, c.items) << c.name;
    EXPECT_EQ(p.outcome, c.outcome) << c.name;
  }
  // The format name is matched with its case: "CSV" is read as JSON, where a bare x is a syntax
  // error.
  EXPECT_EQ(parse("x", opts("CSV")).items, std::vector<std::string>{"!json"});
}

TEST(ImportParser, JsonSyntaxErrorsNameLineAndColumn) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "in.json").string();
  write_file(path, "\n\n{\"a\":1}\n{\"b\": tru}\n");
  std::optional<AppError> error;
  ASSERT_OK(parse_import_file(path, json(), [&](Result<bson::Document> item) {
    if (!item) error = item.error();
    return true;
  }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "json");
  EXPECT_NE(error->detail()->find("line 2 column"), std::string::npos) << *error->detail();
}

// Cells without a declared type that look like integers become int32. A cell beyond the header is
// dropped and a cell missing from a short row adds no member, whereas a cell that is present but
// empty becomes "" unless ignore_empty is set.
TEST(ImportParser, Csv) {
  ReadOptions skip_empty = csv();
  skip_empty.ignore_empty = true;
  auto typed = csv();
  // Set against a header that says price.double(): the type given in the options has to win, which
  // shows in " 5 " being kept as text with its blanks.
  typed.field_types = std::vector<std::pair<std::string, std::string>>{{"price", "string"}};
  struct Case {
    const char* name;
    std::string content;
    ReadOptions options;
    std::vector<std::string> items;
  } cases[] = {
      {"extra and missing cells",
       "a,b\n1,2,3\n1\n",
       csv(),
       {R"({"a":{"$numberInt":"1"},"b":{"$numberInt":"2"}})", R"({"a":{"$numberInt":"1"}})"}},
      {"field type wins", "price.double()\n 5 \n", typed, {R"({"price":" 5 "})"}},
      {"dotted", "a.b,a.c\n1,2\n", csv(), {R"({"a":{"b":{"$numberInt":"1"},"c":{"$numberInt":"2"}}})"}},
      {"typed header",
       "n.INT32(),d.date()\n7,2024-01-31\n",
       csv(),
       {R"({"n":{"$numberInt":"7"},"d":{"$date":{"$numberLong":"1706659200000"}}})"}},
      {"empty row kept", "a,b\n,\n", csv(), {R"({"a":"","b":""})"}},
      {"semicolon", "a;b\n1;2\n", opts("csv", ";"), {R"({"a":{"$numberInt":"1"},"b":{"$numberInt":"2"}})"}},
      {"tab", "a\tb\n1\t2\n", opts("csv", "\t"), {R"({"a":{"$numberInt":"1"},"b":{"$numberInt":"2"}})"}},
      {"empty delimiter is comma",
       "a,b\n1,2\n",
       opts("csv", ""),
       {R"({"a":{"$numberInt":"1"},"b":{"$numberInt":"2"}})"}},
      // A row's members come in the order the row first reaches them,
      // nested under their dotted parents, whichever cells are empty; each
      // row starts afresh.
      {"parent met again later",
       "a.x,b,a.y\n1,2,3\n",
       csv(),
       {R"({"a":{"x":{"$numberInt":"1"},"y":{"$numberInt":"3"}},"b":{"$numberInt":"2"}})"}},
      {"parent reached by its second child",
       "a.x,b,a.y\n,2,3\n",
       skip_empty,
       {R"({"b":{"$numberInt":"2"},"a":{"y":{"$numberInt":"3"}}})"}},
      {"three levels",
       "a.b.c,a.d,e.f.g,a.b.h\n1,2,3,4\n",
       csv(),
       {R"({"a":{"b":{"c":{"$numberInt":"1"},"h":{"$numberInt":"4"}},"d":{"$numberInt":"2"}},)"
        R"("e":{"f":{"g":{"$numberInt":"3"}}}})"}},
      {"empty names between dots",
       "a..b,.c,d.\n1,2,3\n",
       csv(),
       {R"({"a":{"":{"b":{"$numberInt":"1"}}},"":{"c":{"$numberInt":"2"}},"d":{"":{"$numberInt":"3"}}})"}},
      {"rows apart",
       "a.x,a.y,b\n1,,\n,2,3\n,,\n",
       skip_empty,
       {R"({"a":{"x":{"$numberInt":"1"}}})", R"({"a":{"y":{"$numberInt":"2"}},"b":{"$numberInt":"3"}})", "{}"}},
      {"short row", "a.x,b,a.y\n1\n", csv(), {R"({"a":{"x":{"$numberInt":"1"}}})"}},
  };
  for (auto& c : cases) {
    Parsed p = parse(c.content, c.options);
    EXPECT_EQ(p.items, c.items) << c.name;
    EXPECT_EQ(p.outcome, "ok") << c.name;
  }
  ReadOptions ignore = csv();
  ignore.ignore_empty = true;
  // With every cell skipped the row still counts, as an empty document.
  EXPECT_EQ(parse("a,b\n,\n", ignore).items, std::vector<std::string>{"{}"});
  // The reported headers lose their type suffix, even one with no type name in it, such as "x.()".
  // A header without rows is a good file with no items.
  Parsed headers = parse("price.double(),x.()\n", csv());
  EXPECT_EQ(headers.headers, (std::vector<std::string>{"price", "x"}));
  EXPECT_TRUE(headers.items.empty());
}

// A header of 100,000 columns, the first thousands named to share one
// bucket under the standard string hash, and a row of as many cells: the
// header check and the row each cost a step per column, so the file reads
// whole (placing each cell by searching its siblings took minutes).
TEST(ImportParser, WideCsvRowOfCollidingNamesReadsWhole) {
  std::vector<std::string> names = mg::testing::std_hash_colliding_names(2048);
  // Odd columns go under one of 97 parents and even ones stay at the top level, so the row holds
  // both wide groups and many plain members. Column 99999 is odd and 99999 % 97 is 89, hence the
  // name g89.c99999 looked up at the end.
  for (std::size_t i = names.size(); i < 100000; ++i) {
    names.push_back(i % 2 ? "g" + std::to_string(i % 97) + ".c" + std::to_string(i) : "c" + std::to_string(i));
  }
  std::string content;
  for (std::size_t i = 0; i < names.size(); ++i) content += (i ? "," : "") + names[i];
  content += '\n';
  // Each cell holds the index of its column, so a value found under the wrong name gives itself
  // away.
  for (std::size_t i = 0; i < names.size(); ++i) content += (i ? "," : "") + std::to_string(i);
  content += '\n';
  mg::testing::TempDir dir;
  const std::string path = (dir / "wide.csv").string();
  write_file(path, content);
  std::vector<bson::Document> docs;
  auto r = parse_import_file(path, csv(), [&](Result<bson::Document> item) {
    EXPECT_TRUE(item.has_value());
    if (item) docs.push_back(std::move(*item));
    return true;
  });
  ASSERT_TRUE(r.has_value());
  // The headers count columns, all 100000 of them, while the document has fewer top-level keys
  // because the grouped columns share their parents: 2048 + 48976 + 97 = 51121.
  EXPECT_EQ(r->size(), names.size());
  ASSERT_EQ(docs.size(), 1u);
  // 2048 + 48976 plain columns and 97 groups of the rest.
  EXPECT_EQ(bson_count_keys(&docs[0].get()), 2048u + (100000u - 2048u) / 2 + 97u);
  bson_iter_t it;
  // The last of the colliding names, to show that a cell in the crowded bucket still reached its
  // own column.
  ASSERT_TRUE(bson_iter_init_find(&it, &docs[0].get(), names[2047].c_str()));
  EXPECT_EQ(bson_iter_int32(&it), 2047);
  ASSERT_TRUE(bson_iter_init(&it, &docs[0].get()));
  bson_iter_t found;
  ASSERT_TRUE(bson_iter_find_descendant(&it, "g89.c99999", &found));
  EXPECT_EQ(bson_iter_int32(&found), 99999);
}

// A header that would put two values in one place is refused before any
// row is read: a column that is also the parent of another, or a column
// named twice, whatever the cells hold.
TEST(ImportParser, CsvHeaderWithAValueAndItsParentIsRefused) {
  struct Case {
    const char* name;
    std::string content;
    const char* message_part;
  } cases[] = {
      {"value then child, child empty", "v,v.x\ntext,\n", R"("v" and "v.x")"},
      {"child then value", "v.x,v\n1,2\n", R"("v" and "v.x")"},
      {"grandchild", "a.b,a.b.c.d\n1,2\n", R"("a.b" and "a.b.c.d")"},
      {"typed parent", "v.int(),v.x.string()\n1,2\n", R"("v" and "v.x")"},
      {"empty key below", "a,a.\n1,2\n", R"("a" and "a.")"},
      {"twice", "a,b,a\n1,2,3\n", R"("a" appears more than once)"},
      {"twice once typed", "n,n.int()\n1,2\n", R"("n" appears more than once)"},
  };
  for (const auto& c : cases) {
    mg::testing::TempDir dir;
    const std::string path = (dir / "in.csv").string();
    write_file(path, c.content);
    // Has to stay at zero: the refusal must come before the callback sees a row, so that no row of
    // such a file can be stored first.
    int items = 0;
    auto r = parse_import_file(path, csv(), [&](Result<bson::Document>) {
      ++items;
      return true;
    });
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().code(), "csv") << c.name;
    // The detail is optional; an empty text in its place makes the search fail as a normal test
    // failure.
    EXPECT_NE(r.error().detail().value_or("").find(c.message_part), std::string::npos)
        << c.name << ": " << r.error().to_text();
    // The reason as a parameter, with the columns it names, for the interface's own words.
    const auto& params = r.error().params();
    const std::string reason = params.contains("reason") ? params.at("reason") : "";
    // Rebuilds the wording of the message from the parameters, which carry the names with their
    // quotes. The parent comes first whatever the order in the header: "v.x,v" still gives "v" and
    // "v.x".
    const std::string named = params.contains("parent")   ? params.at("parent") + " and " + params.at("column")
                              : params.contains("column") ? params.at("column") + " appears more than once"
                                                          : "";
    // A parent parameter is present for a conflict and absent for a repeated name, so it decides
    // which reason is expected.
    EXPECT_EQ(reason, params.contains("parent") ? "columnConflict" : "columnTwice") << c.name;
    EXPECT_NE(named.find(c.message_part), std::string::npos) << c.name << ": " << named;
    EXPECT_EQ(items, 0) << c.name;
    // The preview has to refuse the same header, so that a user does not see rows of a file the
    // import will reject.
    auto preview = preview_import(path, csv(), 8);
    ASSERT_FALSE(preview.has_value()) << c.name;
    EXPECT_EQ(preview.error().code(), "csv") << c.name;
  }
  // Siblings and names that only share a beginning are not parents.
  EXPECT_EQ(parse("a.b,a.c,ab,a b\n1,2,3,4\n", csv()).outcome, "ok");
  // A column is a parent when its whole name is followed by a dot in another, so "ab" and "a b"
  // stand beside the member "a" and not under it.
  EXPECT_EQ(
      parse("a.b,a.c,ab,a b\n1,2,3,4\n", csv()).items,
      std::vector<std::string>{
          R"({"a":{"b":{"$numberInt":"1"},"c":{"$numberInt":"2"}},"ab":{"$numberInt":"3"},"a b":{"$numberInt":"4"}})"});
}

TEST(ImportParser, CsvBadCellNamesLineAndColumn) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "in.csv").string();
  write_file(path, "a,n.int()\nx,1\ny,2\nz,three\n");
  std::vector<AppError> errors;
  int docs = 0;
  ASSERT_OK(parse_import_file(path, csv(), [&](Result<bson::Document> item) {
    if (item) {
      ++docs;
    } else {
      errors.push_back(item.error());
    }
    return true;
  }));
  EXPECT_EQ(docs, 2);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code(), "import.badValue");
  EXPECT_EQ(errors[0].params().at("line"), "4");
  EXPECT_EQ(errors[0].params().at("column"), "n");
  EXPECT_EQ(errors[0].params().at("value"), "three");
}

// Integers that a double cannot hold exactly are shown as $numberLong text, at any depth.
// 9007199254740993 is 2^53 + 1 and would be rounded, while 9007199254740991 is 2^53 - 1 and stays
// a plain number. The size of the value decides, not how it was written: {"$numberLong":"5"} is
// shown as 5.
TEST(ImportParser, PreviewKeepsLargeIntegersExact) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "in.jsonl").string();
  write_file(path,
             "{\"big\":9007199254740993,\"neg\":-9007199254740993,\"edge\":9007199254740991,"
             "\"deep\":[{\"n\":{\"$numberLong\":\"9223372036854775807\"}}],\"small\":{\"$numberLong\":\"5\"}}\n");
  auto preview = preview_import(path, json(), 8);
  ASSERT_OK(preview);
  ASSERT_EQ(preview->docs.size(), 1u);
  EXPECT_EQ(preview->docs[0].dump(),
            R"({"big":{"$numberLong":"9007199254740993"},"neg":{"$numberLong":"-9007199254740993"},)"
            R"("edge":9007199254740991,"deep":[{"n":{"$numberLong":"9223372036854775807"}}],"small":5})");
}

TEST(ImportParser, Preview) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "in.json").string();
  std::string rows = "[";
  for (int i = 0; i < 100; ++i) rows += std::string(i ? "," : "") + "{\"i\":" + std::to_string(i) + "}";
  write_file(path, rows + "]");
  // The limit cuts a longer file short and keeps its order: five documents, of which the last has
  // i = 4.
  auto five = preview_import(path, json(), 5);
  ASSERT_OK(five);
  EXPECT_EQ(five->docs.size(), 5u);
  EXPECT_EQ(five->docs[4].dump(), R"({"i":4})");
  // A limit of 0 is raised to one document and does not give an empty preview.
  auto zero = preview_import(path, json(), 0);
  ASSERT_OK(zero);
  EXPECT_EQ(zero->docs.size(), 1u);
  // The stream stops at the 3, so the document after it is not shown although the limit of 20
  // leaves room. The fault is listed beside the two documents already read and does not fail the
  // preview.
  write_file(path, "{\"a\":1}\n{\"a\":2}\n3\n{\"a\":4}");
  auto stream = preview_import(path, json(), 20);
  ASSERT_OK(stream);
  EXPECT_EQ(stream->docs.size(), 2u);
  ASSERT_EQ(stream->errors.size(), 1u);
  EXPECT_EQ(stream->errors[0].code(), "import.notObject");
  EXPECT_EQ(stream->errors[0].params().at("found"), "Int32");
  write_file(path, "a,b\n");
  auto header_only = preview_import(path, csv(), 8);
  ASSERT_OK(header_only);
  EXPECT_EQ(header_only->headers, (std::vector<std::string>{"a", "b"}));
  EXPECT_ERROR(preview_import((dir / "missing.json").string(), json(), 8), "io");
  // An array cut short fails the whole preview, unlike the fault in the stream above, which was
  // listed among its errors.
  write_file(path, "[1,");
  EXPECT_ERROR(preview_import(path, json(), 8), "json");
}

}  // namespace
}  // namespace mg::transfer

namespace mg::transfer {
namespace {

TEST(ImportParser, MalformedCsvRecordsCarryTheirLine) {
  // A malformed record is one error item and reading goes on with the next: "5,6" still arrives
  // after the bad quote. The quote opened in the fourth record is never closed and takes in the
  // rest of the text, so "8,9" is no item of its own and the count is four.
  auto p = parse("a,b\n1,2\n3,\"q\"r\n5,6\n7,\"open\n8,9\n", csv());
  EXPECT_EQ(p.outcome, "ok");
  ASSERT_EQ(p.items.size(), 4u);
  EXPECT_EQ(p.items[1], "!csv");
  EXPECT_EQ(p.items[3], "!csv");
  // The lines: the record numbers under the header, as cell errors use.
  mg::testing::TempDir dir;
  const std::string path = (dir / "in.csv").string();
  write_file(path, "a,b\n1,2\n3,\"q\"r\n5,6\n7,\"open\n8,9\n");
  std::vector<std::string> lines;
  ASSERT_OK(parse_import_file(path, csv(), [&](Result<bson::Document> item) {
    if (!item) lines.push_back(item.error().params().at("line"));
    return true;
  }));
  // Records 2 and 4 are the bad ones, and the header adds one to each.
  EXPECT_EQ(lines, (std::vector<std::string>{"3", "5"}));
}

TEST(ImportParser, DeepCsvHeaderIsRefused) {
  std::string deep;
  for (int i = 0; i < 7000; ++i) deep += "a.";
  deep += "b";
  EXPECT_EQ(parse(deep + "\n1\n", csv()).outcome, "!csv");
  std::string ok_depth;
  // Builds kMaxCsvDepth - 1 parents, and the "b" added after the loop makes exactly kMaxCsvDepth
  // levels: the deepest header still accepted.
  for (std::size_t i = 0; i + 1 < kMaxCsvDepth; ++i) ok_depth += "a.";
  ok_depth += "b";
  auto p = parse(ok_depth + "\n1\n", csv());
  EXPECT_EQ(p.outcome, "ok");
  ASSERT_EQ(p.items.size(), 1u);
  // The row must come out as a document; an error item would begin with "!".
  EXPECT_NE(p.items[0][0], '!');
}

TEST(ImportParser, StreamSaysWhereReadingStopped) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::uint64_t> line;
  } cases[] = {
      {"bad second line", "{\"a\":1}\n{x}\n{\"a\":3}\n{\"a\":4}\n", 2},
      {"number on line 3 after blank lines", "\n\n{\"a\":1}\n5\n{\"a\":3}\n", 4},
      {"multi-line value that is bad", "{\"a\":1}\n{\"b\":\n  [1,}\n{\"a\":3}\n", 2},
      {"whole file read", "{\"a\":1}\n{\"a\":2}\n", std::nullopt},
      {"array goes on", "[{\"a\":1},5,{\"a\":3}]", std::nullopt},
  };
  for (const auto& c : cases) {
    mg::testing::TempDir dir;
    const std::string path = (dir / "in.json").string();
    write_file(path, c.content);
    // Declared anew for each case, so a line left by one case cannot pass for the answer of the
    // next.
    std::optional<std::uint64_t> stopped;
    ASSERT_OK(parse_import_file(
        path, json(), [](Result<bson::Document>) { return true; }, nullptr, &stopped));
    EXPECT_EQ(stopped, c.line) << c.name;
  }
}

}  // namespace
}  // namespace mg::transfer
