#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "host/asset_request.hpp"
#include "host/asset_table.hpp"

namespace mg::host {
namespace {

std::string compress(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table made the way the build makes the real one.
struct TestTable {
  std::vector<std::string> keys;
  std::vector<AssetEntry> entries;
  std::string blob;
  AssetTable table{{}, {}, {}};

  explicit TestTable(std::vector<std::pair<std::string, std::string>> files, std::string_view broken_key = "") {
    std::sort(files.begin(), files.end());
    keys.reserve(files.size());
    for (auto& [key, content] : files) {
      keys.push_back(key);
      std::string packed = key == broken_key ? std::string("\x1b\xff\xff garbage") : compress(content);
      entries.push_back(AssetEntry{{}, blob.size(), packed.size()});
      blob += packed;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) entries[i].key = keys[i];
    table = AssetTable(entries, std::span(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()), {});
  }
};

const std::string kPage = "<!doctype html><title>Mossgate</title>";
const std::string kBundle = "export const x = 1;\n";
const std::string kFont = std::string("\x00\x01\x00\x00\x00\x0a", 6) + "font body";
const std::string kLogo = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);

TestTable standard_table() {
  return TestTable({{"/index.html", kPage},
                    {"/assets/index-BU7Iya6A.js", kBundle},
                    {"/assets/index-PVL8hupG.css", "body{}"},
                    {"/assets/codicon-DCmgc-ay.ttf", kFont},
                    {"/assets/logo-CR4H0DFE.webp", kLogo},
                    {"/docs/index.html", "docs page"},
                    {"/about.html", "about page"}});
}

TEST(AssetRequest, RequestRules) {
  auto t = standard_table();
  struct Case {
    const char* path;
    const std::string* body;  // nullptr: see `other`
    const char* type;
    const char* other = nullptr;
  };
  const Case cases[] = {
      {"", &kPage, "text/html"},
      {"/", &kPage, "text/html"},
      {"/index.html", &kPage, "text/html"},
      {"/index.html/", &kPage, "text/html"},
      {"/assets/index-BU7Iya6A.js?v=3#frag", &kBundle, "text/javascript"},
      {"/assets/index%2DBU7Iya6A.js", &kBundle, "text/javascript"},
      {"/assets/INDEX-BU7IYA6A.JS", &kPage, "text/html"},  // keys are case-sensitive; "JS" is not "js"
      {"/assets/missing-00000000.js", &kPage, "text/javascript"},
      {"/no/such/page", &kPage, "text/html"},
      {"/about", nullptr, "text/html", "about page"},
      {"/docs", nullptr, "text/html", "docs page"},
      {"/docs/", nullptr, "text/html", "docs page"},
      {"/assets/index-PVL8hupG.css", nullptr, "text/css", "body{}"},
      {"/assets/codicon-DCmgc-ay.ttf", &kFont, "application/font-sfnt"},
      {"/assets/logo-CR4H0DFE.webp", &kLogo, "image/webp"},
      {"/data.json", &kPage, "application/json"},
  };
  for (const auto& c : cases) {
    AssetResponse r = serve_asset(t.table, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body ? *c.body : std::string(c.other)) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
  }
}

TEST(AssetRequest, BrokenStreamCountsAsMissing) {
  TestTable t({{"/index.html", kPage}, {"/assets/a.js", kBundle}}, "/assets/a.js");
  EXPECT_EQ(t.table.lookup("/assets/a.js"), std::nullopt);
  AssetResponse r = serve_asset(t.table, "/assets/a.js");
  EXPECT_EQ(r.body, kPage);
  EXPECT_EQ(r.content_type, "text/javascript");

  TestTable no_page({{"/index.html", kPage}}, "/index.html");
  AssetResponse missing = serve_asset(no_page.table, "/x");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "asset not found: x");
}

TEST(AssetRequest, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%2Db%20c"), "a-b c");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
  // Bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(percent_decode("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(percent_decode("%C3"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AssetTable, DecompressesLargeFilesAcrossChunks) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  TestTable t({{"/index.html", kPage}, {"/assets/big-12345678.js", big}});
  EXPECT_EQ(t.table.lookup("/assets/big-12345678.js"), big);
  EXPECT_EQ(t.table.find("/assets/big"), nullptr);
}

std::string digest_of(const std::string& content) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// The table built into the program from the interface: every file is there,
// decompresses, and each script has its digest.
TEST(EmbeddedAssets, EveryEntryServesAndEveryScriptHasItsDigest) {
  const AssetTable& table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  std::vector<std::string> expected_digests;
  std::string previous;
  for (const auto& entry : table.entries()) {
    EXPECT_TRUE(entry.key.starts_with("/")) << entry.key;
    EXPECT_LT(previous, std::string(entry.key)) << "keys must be sorted";
    previous = entry.key;
    auto content = table.lookup(entry.key);
    ASSERT_TRUE(content.has_value()) << entry.key;
    if (entry.key.ends_with(".js")) expected_digests.push_back(digest_of(*content));
  }
  auto digests = table.digests_for("/index.html");
  ASSERT_EQ(digests.size(), expected_digests.size());
  for (std::size_t i = 0; i < digests.size(); ++i) {
    EXPECT_EQ(digests[i].size(), 53u);
    EXPECT_EQ(digests[i], expected_digests[i]);
  }
}

}  // namespace
}  // namespace mg::host
