#include "terminal/release_feed.hpp"

#include <gtest/gtest.h>

namespace mg::terminal {
namespace {

std::string download(const std::string& distro, const std::string& arch, const std::string& type,
                     const std::string& url, const std::string& extra = "") {
  return R"({"arch":")" + arch + R"(","distro":")" + distro + R"(")" + extra + R"(,"archive":{"type":")" + type +
         R"(","url":")" + url + R"(","sha256":"ab"}})";
}

std::optional<MongoshBuild> select(const std::string& feed, std::string_view os = "linux",
                                   std::string_view arch = "x86_64") {
  auto metadata = parse_metadata(feed);
  EXPECT_TRUE(metadata.has_value()) << (metadata ? "" : metadata.error());
  if (!metadata) return std::nullopt;
  return select_mongosh_build(*metadata, os, arch);
}

TEST(ReleaseFeed, VersionTriples) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> triple;
  } cases[] = {
      {"2.3.1", VersionTriple{2, 3, 1}},
      {"01.+2.3", VersionTriple{1, 2, 3}},
      {"18446744073709551615.0.0", VersionTriple{18446744073709551615ull, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"2.3.1-beta.0", std::nullopt},
      {" 2.3.1", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2", std::nullopt},
      {"1..3", std::nullopt},
      {"+.1.2", std::nullopt},
      {"-1.2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_triple(c.text), c.triple) << c.text;
}

TEST(ReleaseFeed, ChoosesTheNewestFittingBuild) {
  const std::string x = download("linux", "x86_64", "tgz", "https://h/x.tgz");
  struct Case {
    const char* name;
    std::string feed;
    std::string os;
    std::string arch;
    std::optional<std::string> url;
  } cases[] = {
      {"numeric order",
       R"({"versions":[{"version":"2.3.9","downloads":[)" + download("linux", "x86_64", "tgz", "u9") +
           R"(]},{"version":"2.3.10","downloads":[)" + download("linux", "x86_64", "tgz", "u10") + "]}]}",
       "linux", "x86_64", "u10"},
      {"pre-release skipped",
       R"({"versions":[{"version":"2.4.0-rc.1","downloads":[)" + download("linux", "x86_64", "tgz", "rc") +
           R"(]},{"version":"2.3.0","downloads":[)" + x + "]}]}",
       "linux", "x86_64", "https://h/x.tgz"},
      {"same version twice: the later",
       R"({"versions":[{"version":"1.0.0","downloads":[)" + download("linux", "x86_64", "tgz", "first") +
           R"(]},{"version":"1.0.0","downloads":[)" + download("linux", "x86_64", "tgz", "second") + "]}]}",
       "linux", "x86_64", "second"},
      {"two fitting downloads: the first",
       R"({"versions":[{"version":"1.0.0","downloads":[)" + download("linux", "x86_64", "tgz", "a") + "," +
           download("linux", "x86_64", "tgz", "b") + "]}]}",
       "linux", "x86_64", "a"},
      {"shared OpenSSL, empty url, null archive are not chosen",
       R"({"versions":[{"version":"3.0.0","downloads":[)" +
           download("linux", "x86_64", "tgz", "ssl", R"(,"sharedOpenssl":"")") + "," +
           download("linux", "x86_64", "tgz", "") +
           R"(,{"arch":"x86_64","distro":"linux","archive":null}]},{"version":"1.0.0","downloads":[)" +
           download("linux", "x86_64", "tgz", "old", R"(,"sharedOpenssl":null)") + "]}]}",
       "linux", "x86_64", "old"},
      {"another archive type loses to an older fitting one",
       R"({"versions":[{"version":"3.0.0","downloads":[)" + download("linux", "x86_64", "deb", "deb") +
           R"(]},{"version":"2.0.0","downloads":[)" + x + "]}]}",
       "linux", "x86_64", "https://h/x.tgz"},
      {"aarch64 is looked for as arm64",
       R"({"versions":[{"version":"1.0.0","downloads":[)" + download("linux", "arm64", "tgz", "arm") + "]}]}", "linux",
       "aarch64", "arm"},
      {"windows always seeks x86_64 zip",
       R"({"versions":[{"version":"1.0.0","downloads":[)" + download("win32", "x86_64", "zip", "win") + "]}]}",
       "windows", "aarch64", "win"},
      {"letter case counts",
       R"({"versions":[{"version":"1.0.0","downloads":[)" + download("Linux", "x86_64", "tgz", "u") + "]}]}", "linux",
       "x86_64", std::nullopt},
      {"empty", R"({"versions":[]})", "linux", "x86_64", std::nullopt},
      {"unknown os", R"({"versions":[{"version":"1.0.0","downloads":[)" + x + "]}]}", "plan9", "x86_64", std::nullopt},
  };
  for (const auto& c : cases) {
    auto build = select(c.feed, c.os, c.arch);
    ASSERT_EQ(build.has_value(), c.url.has_value()) << c.name;
    if (build) {
      EXPECT_EQ(build->url, *c.url) << c.name;
      EXPECT_EQ(build->tgz, c.os == "linux") << c.name;
    }
  }
  auto build = select(R"({"versions":[{"version":"+1.02.3","downloads":[)" + x + "]}]}");
  ASSERT_TRUE(build);
  EXPECT_EQ(build->version, "+1.02.3");
  EXPECT_EQ(build->sha256, "ab");
}

TEST(ReleaseFeed, RejectsTheWholeDocumentForMissingKeysDuplicatesAndWrongTypes) {
  struct Case {
    const char* name;
    const char* feed;
    const char* message_part;
  } cases[] = {
      {"no versions", R"({"other":[]})", "versions"},
      {"a version without version", R"({"versions":[{"version":"1.0.0"},{"downloads":[]}]})", "version"},
      {"duplicate key", R"({"versions":[{"version":"1.0.0","version":"2.0.0"}]})", "duplicate"},
      {"duplicate nested key", R"({"versions":[{"version":"1.0.0","downloads":[{"arch":"a","arch":"b"}]}]})",
       "duplicate"},
      {"null arch", R"({"versions":[{"version":"1.0.0","downloads":[{"arch":null}]}]})", "arch"},
      {"number url", R"({"versions":[{"version":"1.0.0","downloads":[{"archive":{"url":5}}]}]})", "url"},
      {"null downloads", R"({"versions":[{"version":"1.0.0","downloads":null}]})", "downloads"},
      {"syntax", R"({"versions":[)", "not valid JSON at line 1 column 14: the text ends before the value does"},
      {"trailing text", "{\"versions\":[]}\n x", "not valid JSON at line 2 column 2: more text follows the value"},
      {"a second document", R"({"versions":[]}{"versions":[]})", "at line 1 column 16: more text follows the value"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_metadata(c.feed);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << c.name << ": " << parsed.error();
    // In the program's own words, never the JSON library's.
    EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << c.name << ": " << parsed.error();
  }
}

// Every refusal names its place: the value of the wrong type, the object
// that lacks a key (where it closes), the repeated key.
TEST(ReleaseFeed, RefusalsNameTheirLineAndColumn) {
  const std::string multi_line = "{\n  \"versions\": [\n    {\"downloads\": []}\n  ]\n}";
  struct Case {
    const char* name;
    std::string feed;
    std::string place;
  } cases[] = {
      {"no versions", R"({"other":[]})", " at line 1 column 12"},
      {"number url", R"({"versions":[{"version":"1.0.0","downloads":[{"archive":{"url":5}}]}]})",
       " at line 1 column 64"},
      {"record of the wrong type", R"({"versions":[{"version":"1.0.0","downloads":[7]}]})", " at line 1 column 46"},
      {"duplicate key", R"({"versions":[{"version":"1.0.0","version":"2.0.0"}]})", " at line 1 column 33"},
      {"missing version, third line", multi_line, " at line 3 column 21"},
      {"escaped quotes before", R"({"x":"a\"b","versions":[{"version":"1","version":"2"}]})", " at line 1 column 40"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_metadata(c.feed);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_TRUE(parsed.error().ends_with(c.place)) << c.name << ": " << parsed.error();
  }
}

TEST(ReleaseFeed, RecordsMayBeArraysAndUnknownKeysAreIgnored) {
  auto parsed =
      parse_metadata(R"({"x":1,"versions":[["1.0.0",[["x86_64","linux",null,["tgz","https://h/a.tgz",null]]]],)"
                     R"({"version":"0.9.0","extra":{"a":[1]}}]})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->versions.size(), 2u);
  ASSERT_EQ(parsed->versions[0].downloads.size(), 1u);
  const auto& d = parsed->versions[0].downloads[0];
  EXPECT_EQ(d.distro, "linux");
  ASSERT_TRUE(d.archive);
  EXPECT_EQ(d.archive->url, "https://h/a.tgz");
  EXPECT_FALSE(d.archive->sha256);
  EXPECT_TRUE(parsed->versions[1].downloads.empty());
}

}  // namespace
}  // namespace mg::terminal
