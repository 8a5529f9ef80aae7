/*
 * Checks CSV in both directions. For writing, documents are flattened into named columns, a header
 * is gathered from a sample, rows are looked up by that header and records are quoted. For
 * reading, temporary files go through FileReader into CsvReader, and each record or error is
 * joined into one string for comparison. The tests share no state.
 */
#include "transfer/csv.hpp"

#include <gtest/gtest.h>

#include "testing.hpp"
#include "transfer_test_util.hpp"

namespace mg::transfer {
namespace {

using testing::doc;
using testing::write_file;

// A record of no fields, or of one empty field, is written as a pair of quotes, because the reader
// skips blank lines and would lose it. Two empty fields need no quotes: the comma already makes
// the line non-blank. Commas, quotes, LF and CR force quoting; leading spaces do not.
TEST(Csv, WriterDialect) {
  struct Case {
    std::vector<std::string> fields;
    const char* record;
  } cases[] = {
      {{}, "\"\"\n"},
      {{""}, "\"\"\n"},
      {{"", ""}, ",\n"},
      {{"1", ""}, "1,\n"},
      {{"a,b", "say \"hi\"", "line\nbreak", "cr\r", "  spaced"},
       "\"a,b\",\"say \"\"hi\"\"\",\"line\nbreak\",\"cr\r\",  spaced\n"},
  };
  for (const auto& c : cases) {
    // The record is appended to the string, so each case starts with an empty one.
    std::string out;
    append_csv_record(out, c.fields);
    EXPECT_EQ(out, c.record);
  }
}

TEST(Csv, CellTexts) {
  // The values sit at edges: 9007199254740993 is 2^53 + 1, which a double cannot hold, and
  // 253402300800000 ms is the start of year 10000, past four-digit years, so it is written as a
  // plain number. The empty document e keeps a cell of its own, as it has no columns beneath it.
  auto d = doc(R"({"s":"Ana","i":-5,"l":{"$numberLong":"9007199254740993"},"d1":1.0,"d2":0.1,"d3":1e21,
    "nz":{"$numberDouble":"-0.0"},"nan":{"$numberDouble":"NaN"},"inf":{"$numberDouble":"-Infinity"},"b":true,
    "n":null,"o":{"$oid":"64b7f0c2a1b2c3d4e5f60718"},"dt":{"$date":{"$numberLong":"-1"}},
    "dh":{"$date":{"$numberLong":"1500"}},"dy":{"$date":{"$numberLong":"253402300800000"}},
    "dec":{"$numberDecimal":"1.50"},"e":{},"arr":[1,"a"],"mk":{"$minKey":1}})");
  std::vector<std::pair<std::string, std::string>> pairs;
  flatten_document("", d, pairs);
  std::vector<std::string> cells;
  cells.reserve(pairs.size());
  for (auto& [k, v] : pairs) cells.push_back(k + "=" + v);
  EXPECT_EQ(cells, (std::vector<std::string>{"s=Ana", "i=-5", "l=9007199254740993", "d1=1", "d2=0.1",
                                             "d3=1000000000000000000000", "nz=-0", "nan=NaN", "inf=-inf", "b=true",
                                             "n=", "o=64b7f0c2a1b2c3d4e5f60718", "dt=1969-12-31T23:59:59.999Z",
                                             "dh=1970-01-01T00:00:01.5Z", "dy=253402300800000", "dec=1.50", "e={}",
                                             "arr=[1,\"a\"]", "mk={\"$minKey\":1}"}));
}

TEST(Csv, RowsFlattenByHeader) {
  // The dotted key a.b and the field b inside a flatten to the same name, so the name appears
  // twice. The row below takes 2, the nested value, not 1. An empty key adds no dot, which makes
  // its field plain x.
  auto d = doc(R"({"_id":1,"address":{"city":"Rio","zip":null},"a.b":1,"a":{"b":2},"":{"x":9},"tags":["t"]})");
  std::vector<std::pair<std::string, std::string>> pairs;
  flatten_document("", d, pairs);
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (auto& p : pairs) names.push_back(p.first);
  EXPECT_EQ(names, (std::vector<std::string>{"_id", "address.city", "address.zip", "a.b", "a.b", "x", "tags"}));
  // A column through an array takes that position's value; a non-empty
  // sub-document stays empty, as its own columns carry it.
  EXPECT_EQ(csv_row({"a.b", "address", "x", "tags.0", "tags.1", "missing"}, d),
            (std::vector<std::string>{"2", "", "9", "t", "", ""}));
  // nums.1.w is a non-empty sub-document and gives an empty cell, while nums.2 is an array and
  // gives its JSON text. Positions past the end, e.0 and nums.9, give empty cells.
  auto nested = doc(R"({"nums":[10,{"k":"v","w":{"z":1}},[7]],"e":[]})");
  EXPECT_EQ(csv_row({"nums.0", "nums.1.k", "nums.1.w", "nums.2.0", "nums.2", "e.0", "nums.9"}, nested),
            (std::vector<std::string>{"10", "v", "", "7", "[7]", "", ""}));
}

// Columns that reach into arrays are found through one index of each array
// a row looks into, so a row of many such columns reads every position
// once; the header of an export names each column once, in the order the
// sample first shows it.
TEST(Csv, WideRowsThroughArraysAndTheExportHeader) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"f" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"arr\":[";
  for (int i = 0; i < 10000; ++i) text += (i ? "," : "") + std::to_string(i * 2);
  text += R"(],"deep":[[{"x":1,"y":{"z":"s"}}]],"e":{}})";
  const auto wide = doc(text);
  std::vector<std::string> header;
  // 10000 array columns plus the seven names added below.
  header.reserve(10007);
  for (int i = 0; i < 10000; ++i) header.push_back("arr." + std::to_string(i));
  // These reach the edges: arr.10000 is one past the last position 9999, deep.0.0.y is a non-empty
  // sub-document, e.x looks into an empty document and f1.x looks inside a number. All four must
  // come out empty.
  header.insert(header.end(), {"f999", "deep.0.0.x", "deep.0.0.y", "deep.0.0.y.z", "arr.10000", "e.x", "f1.x"});
  const auto row = csv_row(header, wide);
  // Must hold before the loop indexes the row and the slice starts at 10000.
  ASSERT_EQ(row.size(), header.size());
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(row[static_cast<std::size_t>(i)], std::to_string(i * 2)) << i;
  EXPECT_EQ(std::vector<std::string>(row.begin() + 10000, row.end()),
            (std::vector<std::string>{"999", "1", "", "s", "", "", ""}));

  // The first document gives a, b.c and b.d. The second adds only b.e and f: b.d and a are known
  // already and keep their places. The array f stays one column.
  std::vector<bson::Document> sample;
  sample.push_back(doc(R"({"a":1,"b":{"c":2,"d":3}})"));
  sample.push_back(doc(R"({"b":{"d":4,"e":5},"a":6,"f":[1]})"));
  EXPECT_EQ(csv_header_of(sample), (std::vector<std::string>{"a", "b.c", "b.d", "b.e", "f"}));
}

TEST(Csv, Reader) {
  mg::testing::TempDir dir;
  const std::string path = (dir / "x.csv").string();
  // The byte order mark is a literal of its own because a hex escape would otherwise take the
  // following a as another digit. The content mixes CRLF, LF and CR, has a blank line that yields
  // no record, and a line break inside quotes.
  write_file(path,
             "\xEF\xBB\xBF"
             "a;b\r\n1;\"x;\"\"y\"\"\"\n\n2\r3;4;5\n\"multi\nline\";\xff\n6;7");
  auto reader = FileReader::open(path, Compression::none, 8192);
  ASSERT_OK(reader);
  // The reader is moved into the CsvReader and must not be used afterwards.
  CsvReader csv(std::move(*reader), ';');
  std::vector<std::string> records;
  // The outer optional is empty at the end of the input. Inside it is either a record or an error,
  // and an error does not end the loop, so [6][7] still follows the bad record.
  while (auto r = csv.next()) {
    if (!*r) {
      records.push_back("error:" + r->error().code());
      continue;
    }
    std::string joined;
    for (const auto& f : **r) joined += "[" + f + "]";
    records.push_back(joined);
  }
  EXPECT_EQ(records, (std::vector<std::string>{"[a][b]", "[1][x;\"y\"]", "[2]", "[3][4][5]", "error:csv", "[6][7]"}));
}

// A record that is not well-formed CSV is an error of its own: never merged
// with the records after it, never read as something else.
TEST(Csv, MalformedRecordsAreErrors) {
  // Records count from 1 with the header, so the bad one is record 2. Text after a closing quote
  // costs only its own line, and reading goes on at 5,6. An unclosed quote runs to the end of the
  // file, so one error stands for all that is left.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> records;
  } cases[] = {
      {"quote never closed", "a,b\n1,\"unterminated\n3,4\n5,6\n7,8\n", {"[a][b]", "error:record 2 unclosedQuote 2"}},
      {"text after a closing quote", "a,b\n3,\"q\"r\n5,6\n", {"[a][b]", "error:record 2 textAfterQuote 2", "[5][6]"}},
      {"text after a closing quote, CRLF",
       "a,b\r\n3,\"q\"r,x\r\n5,6",
       {"[a][b]", "error:record 2 textAfterQuote 2", "[5][6]"}},
      {"invalid UTF-8", "a,b\n\xff,1\n5,6\n", {"[a][b]", "error:invalid UTF-8 in record 2 invalidUtf8 2", "[5][6]"}},
      {"quoted fields well formed", "\"a\",\"\"\n\"x\"\"y\",\"2\"\n", {"[a][]", "[x\"y][2]"}},
      {"quote inside an unquoted field", "ab\"c,d\n", {"[ab\"c][d]"}},
  };
  for (const auto& c : cases) {
    mg::testing::TempDir dir;
    const std::string path = (dir / "x.csv").string();
    write_file(path, c.content);
    auto reader = FileReader::open(path, Compression::none, 8192);
    ASSERT_OK(reader);
    CsvReader csv(std::move(*reader), ',');
    std::vector<std::string> records;
    while (auto r = csv.next()) {
      if (!*r) {
        // The detail's text, then the reason and the record the interface words in its own language.
        const std::string detail = r->error().detail().value_or("");
        // Only the detail's text before the first colon is compared; without a colon, find returns
        // npos and substr keeps the whole text.
        const auto& params = r->error().params();
        records.push_back("error:" + detail.substr(0, detail.find(':')) + " " + params.at("reason") + " " +
                          params.at("record"));
        continue;
      }
      std::string joined;
      for (const auto& f : **r) joined += "[" + f + "]";
      records.push_back(joined);
    }
    EXPECT_EQ(records, c.records) << c.name;
  }
}

}  // namespace
}  // namespace mg::transfer
