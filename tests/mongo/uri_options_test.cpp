#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <memory>
#include <optional>
#include <string>

#include "mongo/client.hpp"
#include "testing.hpp"

namespace mg::mongo {
namespace {

// The value the parsed options hold for `key`, as written (the driver's
// getters would turn an explicit 0 into its own default).
std::optional<int32_t> option_value(const mongoc_uri_t* uri, const char* key) {
  bson_iter_t it;
  const bson_t* options = mongoc_uri_get_options(uri);
  if (options != nullptr && bson_iter_init_find_case(&it, options, key) && BSON_ITER_HOLDS_INT32(&it)) {
    return bson_iter_int32(&it);
  }
  return std::nullopt;
}

TEST(UriOptions, CompletesOnlyWhatTheStringLeavesOpen) {
  struct Case {
    const char* uri;
    const char* app_name;
    int32_t selection_ms;
    int32_t connect_ms;
  };
  const Case cases[] = {
      {"mongodb://h/", "Mossgate", 10000, 10000},
      {"mongodb://h/?appname=Reports", "Reports", 10000, 10000},
      {"mongodb://h/?serverSelectionTimeoutMS=2000", "Mossgate", 2000, 10000},
      {"mongodb://h/?connectTimeoutMS=0", "Mossgate", 10000, 0},
      {"mongodb://u:p@h1,h2/db?replicaSet=rs&appName=X&connectTimeoutMS=5", "X", 10000, 5},
  };
  init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(mongoc_uri_new(c.uri), mongoc_uri_destroy);
    ASSERT_TRUE(uri);
    complete_uri_options(uri.get(), ClientOptions{});
    ASSERT_NE(mongoc_uri_get_appname(uri.get()), nullptr);
    EXPECT_STREQ(mongoc_uri_get_appname(uri.get()), c.app_name);
    EXPECT_EQ(option_value(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS), c.selection_ms);
    EXPECT_EQ(option_value(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS), c.connect_ms);
  }
}

TEST(UriOptions, OptionsReplaceTheDefaults) {
  init();
  std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(mongoc_uri_new("mongodb://h/"), mongoc_uri_destroy);
  complete_uri_options(uri.get(), ClientOptions{.server_selection_timeout_ms = 300, .connect_timeout_ms = 200});
  EXPECT_EQ(option_value(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS), 300);
  EXPECT_EQ(option_value(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS), 200);
}

TEST(ClientCreate, RefusesMalformedStringsWithoutAServer) {
  const char* cases[] = {
      "mongodb://a:b@",   // no host
      "notmongo://host",  // wrong scheme
      "mongodb://h/?connectTimeoutMS=abc",
      "",
  };
  for (const char* uri : cases) {
    SCOPED_TRACE(uri);
    auto client = Client::create(uri);
    EXPECT_ERROR(client, "mongo.invalidArgument");
    if (!client) {
      EXPECT_TRUE(client.error().detail().has_value());
    }
  }
  // A NUL would cut the string short and connect somewhere else.
  using namespace std::string_literals;
  EXPECT_ERROR(Client::create("mongodb://127.0.0.1/\0?tls=false"s), "mongo.invalidArgument");
}

TEST(ClientCreate, DriverWarningsAreNotLogged) {
  // libmongoc warns about unknown options on standard error unless its log
  // handler is replaced; the back end writes no log.
  ::testing::internal::CaptureStderr();
  auto client = Client::create("mongodb://127.0.0.1:1/?noSuchOption=1&alsoUnknown=2");
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_OK(client);
  EXPECT_EQ(written, "");
}

TEST(ClientCreate, SrvLookupFailureIsDns) {
  // ".invalid" never resolves; libmongoc looks the SRV record up at creation.
  auto client = Client::create("mongodb+srv://db.mossgate-test.invalid/");
  EXPECT_ERROR(client, "mongo.dns");
}

TEST(ClientCreate, CreationContactsNoServer) {
  // A closed port: creating the client must succeed, only an operation fails.
  auto client = Client::create("mongodb://127.0.0.1:1/", ClientOptions{.server_selection_timeout_ms = 200});
  ASSERT_OK(client);
  auto lease = (*client)->lease();
  ASSERT_OK(lease);
  EXPECT_NE(lease->get(), nullptr);
}

}  // namespace
}  // namespace mg::mongo
