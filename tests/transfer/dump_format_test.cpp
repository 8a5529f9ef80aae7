/*
 * Holds the names, metadata text and order a dump writes to fixed expected values, then checks how
 * a file comes into being. The naming, metadata and sorting tests are plain calls on literals and
 * touch no disk. The writer test works in its own temporary folder, where a file takes its final
 * name at commit and not before. Its gzip output is unpacked with zlib directly, so a mistake
 * shared by the project's own reader and writer can't hide.
 */
#include "transfer/dump_format.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "testing.hpp"
#include "transfer/file_stream.hpp"
#include "transfer_test_util.hpp"

namespace mg::transfer {
namespace {

using testing::doc;
using testing::read_file;

// "%" is escaped as well, so a name that already holds "%2f" can't be mistaken for an escaped "/".
TEST(DumpFormat, EscapesTheTenCharacters) {
  struct Case {
    const char* name;
    const char* escaped;
  } cases[] = {
      {"orders", "orders"},
      {"a/b", "a%2fb"},
      {"100%", "100%25"},
      {"x:y?", "x%3ay%3f"},
      {"a b ü", "a b ü"},
      {"\"*<>\\|", "%22%2a%3c%3e%5c%7c"},
      {"..", ".."},
      // The Database Tools read a bare "+" back as a space.
      {"a+b", "a%2bb"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_dump_file_name(c.name), c.escaped) << c.name;
}

// Names too long for a file name take the Database Tools' hashed form; the
// expected texts are those mongodump wrote for the same names.
TEST(DumpFormat, LongNamesAreHashedAsTheToolsDo) {
  // Escaped in full this name takes 100 + 60 * 3 = 280 bytes, too many. The first 208 are kept
  // (100 letters and 36 whole "%2f") and a 30-byte tail starting with an escaped "$" is added,
  // which gives 238.
  const std::string slashes = std::string(100, 'L') + std::string(60, '/');
  std::string prefix = std::string(100, 'L');
  for (int i = 0; i < 36; ++i) prefix += "%2f";
  EXPECT_EQ(dump_file_base(slashes), prefix + "%24b_JT7JukFmrDejhffXGyMkKf3sE");
  EXPECT_EQ(dump_file_base(slashes).size(), kMaxDumpFileBase);
  // At the limit the name stays as it is.
  EXPECT_EQ(dump_file_base(std::string(238, 'x')), std::string(238, 'x'));
  EXPECT_EQ(dump_file_base(std::string(239, 'x')).size(), kMaxDumpFileBase);
  EXPECT_EQ(dump_file_base("a/b+c"), "a%2fb%2bc");
}

// An empty options document is left out, a uuid that is not binary is dropped, a time series is
// written as a plain collection, and a name that is not a string becomes empty.
TEST(DumpFormat, MetadataDocument) {
  struct Case {
    const char* entry;
    const char* indexes;
    const char* expected;
  } cases[] = {
      {R"({"name":"a","type":"collection","options":{"capped":true},"info":{"uuid":{"$binary":{"base64":"AAECAwQFBgcICQoLDA0ODw==","subType":"04"}}}})",
       R"([{"v":2,"key":{"_id":1},"name":"_id_"}])",
       R"({"options":{"capped":true},"indexes":[{"v":{"$numberInt":"2"},"key":{"_id":{"$numberInt":"1"}},"name":"_id_"}],"uuid":"000102030405060708090a0b0c0d0e0f","collectionName":"a","type":"collection"})"},
      {R"({"name":"v","type":"view","options":{}})", "[]", R"({"indexes":[],"collectionName":"v","type":"view"})"},
      {R"({"name":"t","type":"timeseries","info":{"uuid":"x"}})", "[]",
       R"({"indexes":[],"collectionName":"t","type":"collection"})"},
      {R"({"name":5})", "[]", R"({"indexes":[],"collectionName":"","type":"collection"})"},
  };
  for (const auto& c : cases) {
    std::vector<bson::Document> indexes;
    for (const auto& i : mg::Json::parse(c.indexes)) indexes.push_back(*bson::from_json(i));
    EXPECT_EQ(metadata_json_text(build_metadata(doc(c.entry), indexes)), c.expected) << c.entry;
  }
}

// Bytes decide, not a locale: "A" (0x41) comes before "a" (0x61), "." before "_" before "b", and
// "é" after "z" because its first byte is 0xC3. A type that is not a string counts as no view.
TEST(DumpFormat, OrderPutsViewsLastAndComparesBytes) {
  std::vector<bson::Document> entries;
  for (const char* e : {R"({"name":"b"})", R"({"name":"a","type":"view"})", R"({"name":"A"})", R"({"name":"a_b"})",
                        R"({"name":"a.b"})", R"({"name":"é"})", R"({"name":"ab"})", R"({"name":"a","type":5})",
                        R"({"name":"z","type":"timeseries"})", R"({"name":"0","type":"view"})"}) {
    entries.push_back(doc(e));
  }
  sort_dump_entries(entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(*entry_name(e) + (entry_type(e) == "view" ? "(v)" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "a.b", "a_b", "ab", "b", "z", "é", "0(v)", "a(v)"}));
}

// Unpacks in one call into a 1 MiB buffer, so larger content also yields the "<bad gzip>" marker.
// The marker keeps a failure from passing as the empty content some checks expect.
std::string gunzip(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string("<bad gzip>");
}

TEST(DumpFormat, WriterCommitsCompleteFilesOnly) {
  mg::testing::TempDir dir;
  const std::string plain = (dir / "a.bson").string();
  const std::string packed = (dir / "a.bson.gz").string();
  {
    auto w = FileWriter::create(plain, Compression::none, 64, system_file_ops());
    ASSERT_OK(w);
    ASSERT_OK(w->write(std::string(200, 'x')));
    EXPECT_FALSE(std::filesystem::exists(plain));
    ASSERT_OK(w->commit());
  }
  EXPECT_EQ(read_file(plain), std::string(200, 'x'));
  {
    auto w = FileWriter::create(packed, Compression::gzip, 1 << 20, system_file_ops());
    ASSERT_OK(w);
    ASSERT_OK(w->commit());
  }
  const std::string empty_gz = read_file(packed);
  ASSERT_GE(empty_gz.size(), 10u);
  // The length is given because the literal holds zero bytes, where a plain C string would end.
  EXPECT_EQ(empty_gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(gunzip(empty_gz), "");
  {
    auto w = FileWriter::create(packed, Compression::gzip, 1 << 20, system_file_ops());
    ASSERT_OK(w);
    ASSERT_OK(w->write("hello"));
    // Dropped without commit: the earlier file stays and no temporary is left.
  }
  EXPECT_EQ(gunzip(read_file(packed)), "");
  EXPECT_FALSE(std::filesystem::exists(packed + ".partial"));
}

}  // namespace
}  // namespace mg::transfer
