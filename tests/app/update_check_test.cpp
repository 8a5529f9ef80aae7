/*
 * Tests the update check from its parts up to the whole: reading a version, comparing two,
 * decoding the feed and choosing its address. The whole check fetches the feed, takes the version
 * out of its body and compares that with the current one; a failure on the way comes back as an
 * "update.check" error whose detail tells the cause. It runs first on a scripted client, which
 * shows the exact request, and then against local servers, which show redirects, certificates and
 * the size limit.
 */
#include "app/update_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/json.hpp"

#include "fake_env.hpp"
#include "platform/http_client.hpp"
#include "platform/https_fixture.hpp"
#include "testing.hpp"

namespace mg::app {
namespace {

using Triple = VersionTriple;

// The accepted form is one to three numbers joined by dots, missing ones counting as zero. Outer
// white space and leading v's are dropped, and the text is cut at the first hyphen or plus:
// "1-2.3" becomes "1" and so 1.0.0, while "-1.2.3" leaves nothing to read. Each number must fit in
// 64 bits; one past the maximum gives no version instead of wrapping round.
TEST(ParseVersion, ValidAndInvalidTexts) {
  struct Case {
    const char* text;
    std::optional<Triple> expected;
  };
  const Case cases[] = {
      {"0.2.2", Triple{0, 2, 2}},
      {"0.3", Triple{0, 3, 0}},
      {"1", Triple{1, 0, 0}},
      {"v0.2.10", Triple{0, 2, 10}},
      {"  v1.10.0 ", Triple{1, 10, 0}},
      {"vv1.2.3", Triple{1, 2, 3}},
      {"V2", Triple{2, 0, 0}},
      {"01.02.03", Triple{1, 2, 3}},
      {"0.2.2-beta.1", Triple{0, 2, 2}},
      {"0.2.2+build.7", Triple{0, 2, 2}},
      {"1-2.3", Triple{1, 0, 0}},
      {"18446744073709551615", Triple{UINT64_MAX, 0, 0}},
      {"18446744073709551616", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {".1.2", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3a", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"v", std::nullopt},
      {"", std::nullopt},
      {"1. 2", std::nullopt},
      // White space is every Unicode white space, not only ASCII's.
      {"\u00a0v1.2.3\u3000", Triple{1, 2, 3}},
      {"\u2003 0.4\u0085", Triple{0, 4, 0}},
      {"1.\u00a02", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << "'" << c.text << "'";
}

// Parts compare as numbers, so 0.2.10 is newer than 0.2.2 although it sorts lower as text. A
// pre-release suffix does not count, so 0.2.2-beta.1 equals 0.2.2 and is not offered. The two
// sides fail differently: an unreadable current version only means no update, an unreadable latest
// one is an error. The latest text is shown trimmed but keeps its "v".
TEST(CompareVersions, AvailabilityAndErrors) {
  struct Case {
    const char* current;
    const char* latest;
    bool available;
    const char* shown;
  };
  const Case cases[] = {
      {"0.2.2", "0.2.2", false, "0.2.2"},
      {"0.2.2", "0.2.3", true, "0.2.3"},
      {"0.2.2", "0.3", true, "0.3"},
      {"0.2.2", "1", true, "1"},
      {"0.2.2", "v0.2.10", true, "v0.2.10"},
      {"0.2.2", "0.2.2-beta.1", false, "0.2.2-beta.1"},
      {"0.2.2", " v1.10.0 ", true, "v1.10.0"},
      {"not a version", "9.9.9", false, "9.9.9"},
      {"0.2.2", "\u00a00.3.0\u2028", true, "0.3.0"},
  };
  for (const auto& c : cases) {
    auto status = compare_versions(c.current, c.latest);
    ASSERT_TRUE(status.has_value()) << c.latest;
    EXPECT_EQ(status->available, c.available) << c.latest;
    EXPECT_EQ(status->latest, c.shown);
    EXPECT_EQ(status->current, c.current);
  }
  auto bad = compare_versions("0.2.2", " 1.2.x");
  ASSERT_FALSE(bad.has_value());
  // The detail quotes the feed's text untrimmed: of the two spaces after the colon, one is the
  // message's and one the input's.
  EXPECT_EQ(bad.error().to_json().dump(),
            R"({"code":"update.check","params":{},"detail":"versão inválida no feed:  1.2.x"})");
  EXPECT_EQ(mg::Json(*compare_versions("0.2.2", "1.2.3")).dump(),
            R"({"current":"0.2.2","latest":"1.2.3","available":true})");
}

// The feed is an object with a text "version" or an array holding just that text. Other fields are
// ignored, but a version inside a nested object does not count, and a repeated one is refused
// rather than the last one winning.
TEST(DecodeFeed, Shapes) {
  EXPECT_EQ(decode_feed(R"({"version": "1.2.3", "notes": "x"})").value(), "1.2.3");
  EXPECT_EQ(decode_feed(R"(["1.2.3"])").value(), "1.2.3");
  EXPECT_EQ(decode_feed(R"({"version": 1})").error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(decode_feed(R"({"v": "1"})").error(), "missing field `version`");
  EXPECT_EQ(decode_feed(R"({"version": "1", "version": "2"})").error(), "duplicate field `version`");
  EXPECT_EQ(decode_feed("\xEF\xBB\xBF{\"version\": \"1.2.3\"}").error(), "the feed starts with a byte-order mark");
  EXPECT_FALSE(decode_feed(R"({"nested": {"version": "1"}})").has_value());
  EXPECT_TRUE(decode_feed(R"({"nested": {"version": "1"}, "version": "2"})").has_value());
  EXPECT_FALSE(decode_feed("not json").has_value());
  EXPECT_FALSE(decode_feed(R"(["1", "2"])").has_value());
}

// Holds a variable at a value, or unset when given null, until the scope ends. The name must
// outlive the object, as only its pointer is kept.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change below, since setenv and unsetenv may invalidate the text getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UpdateFeedUrl, EnvironmentOverride) {
  // Only the scheme and the end of the built-in address are compared, so these tests do not depend
  // on its host.
  const std::string builtin_suffix = "/downloads/updates/mossgate/latest.json";
  {
    ScopedEnv env("MOSSGATE_UPDATE_FEED", nullptr);
    EXPECT_TRUE(update_feed_url().starts_with("https://"));
    EXPECT_TRUE(update_feed_url().ends_with(builtin_suffix));
  }
  {
    ScopedEnv env("MOSSGATE_UPDATE_FEED", "  https://feed.test/x.json\n");
    EXPECT_EQ(update_feed_url(), "https://feed.test/x.json");
  }
  {
    ScopedEnv env("MOSSGATE_UPDATE_FEED", "\u00a0https://feed.test/x.json\u3000");
    EXPECT_EQ(update_feed_url(), "https://feed.test/x.json");
  }
  // A value that is not valid UTF-8 is not taken, even when it reads as https.
  for (const char* ignored :
       {"http://feed.test/x.json", "HTTPS://feed.test/x.json", "ftp://x", "", "https://feed.test/\xff.json"}) {
    ScopedEnv env("MOSSGATE_UPDATE_FEED", ignored);
    EXPECT_TRUE(update_feed_url().ends_with(builtin_suffix)) << ignored;
  }
  {
    // The override needs no host to be taken: this one passes the prefix test and fails only when
    // the check tries to fetch it.
    ScopedEnv env("MOSSGATE_UPDATE_FEED", "https://");
    EXPECT_EQ(update_feed_url(), "https://");
    auto result = check_for_update(*platform::make_http_client(), "0.2.2", update_feed_url());
    EXPECT_ERROR(result, "update.check");
  }
}

// The request the check sends, and how it reads the client's outcomes, seen
// through a client that answers from a script.
TEST(CheckForUpdate, RequestAndOutcomes) {
  using mg::testing::ScriptedHttp;
  struct Case {
    const char* name;
    std::shared_ptr<ScriptedHttp> client;
    const char* detail;  // null: a status with "available" true
  };
  // Statuses 404 and 599 are errors, while a 304 has its body read like a 200's. The empty array
  // gets past the transport and fails in decoding, which puts its own prefix before the decoder's
  // message.
  const Case cases[] = {
      {"newer", ScriptedHttp::replying(200, R"({"version": "9.0.0"})"), nullptr},
      {"redirect status passed through", ScriptedHttp::replying(304, R"({"version": "9.0.0"})"), nullptr},
      {"client error", ScriptedHttp::replying(404, ""), "HTTP status 404 for url (https://feed.test/x.json)"},
      {"server error", ScriptedHttp::replying(599, ""), "HTTP status 599 for url (https://feed.test/x.json)"},
      {"transport", ScriptedHttp::failing(platform::HttpFailure::transport, "no route"), "no route"},
      {"decode", ScriptedHttp::replying(200, "[]"),
       "error decoding response body: invalid length 0, expected struct Feed with 1 element"},
  };
  for (const auto& c : cases) {
    auto result = check_for_update(*c.client, "0.2.2", "https://feed.test/x.json");
    const auto seen = c.client->requests();
    // Stops the test here if the count is wrong, because the lines below index the first request.
    // One request also means that a failure is not retried.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].url, "https://feed.test/x.json");
    EXPECT_TRUE(seen[0].headers.empty());
    EXPECT_EQ(seen[0].schemes, platform::HttpSchemes::https_only);
    EXPECT_EQ(seen[0].connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(seen[0].total_timeout, std::chrono::seconds(15));
    // The limit is 1,048,576 bytes; the "/huge" route below sends more than twice that.
    EXPECT_EQ(seen[0].max_body, 1u << 20);
    if (c.detail == nullptr) {
      ASSERT_OK(result);
      EXPECT_TRUE(result->available) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().code(), "update.check");
      EXPECT_EQ(result.error().detail(), std::optional<std::string>(c.detail)) << c.name;
    }
  }
}

// A feed over HTTPS with a certificate authority made here and trusted only
// by these tests.
class FeedServer : public ::testing::Test {
 protected:
  // Runs once for the suite, so its tests share both servers. The one given the authority serves
  // HTTPS, the other plain HTTP. Routes are added before either starts, and the redirect handlers
  // work out their targets only when requested, after this setup is done.
  static void SetUpTestSuite() {
    authority = new testing::TestAuthority();
    server = new testing::LocalServer(*authority);
    plain = new testing::LocalServer();
    auto feed = [](const char* body) {
      // Captures only the pointer, so the body must live as long as the server; the string
      // literals passed here do.
      return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
    };
    auto& s = server->server();
    s.Get("/newer", feed(R"({"version": "0.2.3"})"));
    s.Get("/same", feed(R"({"version": "0.2.2"})"));
    s.Get("/invalid", feed(R"({"version": "1.2.x"})"));
    s.Get("/number", feed(R"({"version": 1})"));
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // The body is well-formed JSON with a valid version, so only its size, over 2,097,152 bytes,
      // can make the check fail.
      res.set_content("{\"version\": \"1.0.0\", \"pad\": \"" + std::string(2 << 20, 'x') + "\"}", "application/json");
    });
    s.Get("/to-https", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/newer")); });
    s.Get("/to-http", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain->url("/newer")); });
    plain->server().Get("/newer", feed(R"({"version": "0.2.3"})"));
    server->start();
    plain->start();
  }
  // The authority goes last, after the server that was built from it.
  static void TearDownTestSuite() {
    delete server;
    delete plain;
    delete authority;
  }

  static std::string url(const char* path) { return server->url(path); }
  // Makes a new client each time, one that accepts certificates issued by the test authority.
  static std::unique_ptr<platform::HttpClient> trusting() { return platform::make_http_client({authority->ca_file()}); }

  static inline testing::TestAuthority* authority = nullptr;
  static inline testing::LocalServer* server = nullptr;
  static inline testing::LocalServer* plain = nullptr;
};

TEST_F(FeedServer, ComparesTheFeedVersion) {
  auto newer = check_for_update(*trusting(), "0.2.2", url("/newer"));
  ASSERT_OK(newer);
  EXPECT_TRUE(newer->available);
  EXPECT_EQ(newer->latest, "0.2.3");
  auto same = check_for_update(*trusting(), "0.2.2", url("/same"));
  ASSERT_OK(same);
  EXPECT_FALSE(same->available);
  // A redirect is followed as long as its target is HTTPS too; "/to-http" below is the refused
  // counterpart.
  auto redirected = check_for_update(*trusting(), "0.2.2", url("/to-https"));
  ASSERT_OK(redirected);
  EXPECT_TRUE(redirected->available);
}

TEST_F(FeedServer, FailuresAreUpdateCheckErrors) {
  struct Case {
    const char* path;
    const char* detail_part;
  };
  const Case cases[] = {
      {"/invalid", "versão inválida no feed: 1.2.x"},
      {"/number", "invalid type: integer `1`, expected a string"},
      {"/missing", "404"},
      {"/huge", "larger than"},
      {"/to-http", "http"},
  };
  for (const auto& c : cases) {
    auto result = check_for_update(*trusting(), "0.2.2", url(c.path));
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().code(), "update.check") << c.path;
    // The parameters stay empty whatever went wrong, so the detail is the one place that tells
    // these failures apart.
    EXPECT_TRUE(result.error().params().empty());
    ASSERT_TRUE(result.error().detail().has_value());
    EXPECT_NE(result.error().detail()->find(c.detail_part), std::string::npos)
        << c.path << ": " << *result.error().detail();
  }
}

// Both addresses serve a valid, newer version, so the errors can come only from the certificate
// and from the scheme, not from the feed's content.
TEST_F(FeedServer, UntrustedCertificateAndPlainHttpFail) {
  // Without the test authority the server's certificate is not trusted.
  EXPECT_ERROR(check_for_update(*platform::make_http_client(), "0.2.2", url("/newer")), "update.check");
  // A feed that is not https is never fetched.
  EXPECT_ERROR(check_for_update(*trusting(), "0.2.2", plain->url("/newer")), "update.check");
}

}  // namespace
}  // namespace mg::app
