// The one reading of a connection string, held to the driver's own reading
// of the same strings (libmongoc's parser) where the driver accepts them.

#include "mongo/connection_string.hpp"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <memory>

#include "connection_strings.hpp"
#include "core/codec.hpp"

namespace mg::mongo {
namespace {

using UriPtr = std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)>;

// libmongoc returns null for a part the string lacks, and a std::string must not be built from
// null. Mapping null to "" lets an absent part compare equal to an empty one.
std::string or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Each case is held first to the table's own values, then, where driver_reads_alike is set, to
// libmongoc's parse. The driver hands back decoded text while ConnectionString keeps it raw, so
// the raw side goes through percent_decode before comparing.
TEST(ConnectionString, ReadsUserPasswordAndHostsAsTheDriverDoes) {
  for (const auto& c : mg::testing::connection_string_cases()) {
    SCOPED_TRACE(c.uri);
    const ConnectionString read(c.uri);
    std::string hosts;
    for (const auto& host : read.hosts()) hosts += (hosts.empty() ? "" : ",") + host;
    EXPECT_EQ(hosts, c.hosts);
    // A null c.password means no password at all, which differs from an empty one; only
    // has_value() tells the two apart.
    EXPECT_EQ(read.password().has_value(), c.password != nullptr);
    if (read.password() && c.password != nullptr) {
      EXPECT_EQ(*read.password(), c.password);
    }
    // A split at the wrong "@" would leave part of the password among the hosts.
    for (const auto& piece : c.password_pieces) EXPECT_EQ(std::string(read.host_list()).find(piece), std::string::npos);
    if (!c.driver_reads_alike) continue;
    bson_error_t error;
    UriPtr driver(mongoc_uri_new_with_error(c.uri, &error), mongoc_uri_destroy);
    ASSERT_TRUE(driver) << error.message;
    EXPECT_EQ(or_empty(mongoc_uri_get_username(driver.get())), codec::percent_decode(read.user()));
    EXPECT_EQ(or_empty(mongoc_uri_get_password(driver.get())), codec::percent_decode(read.password().value_or("")));
    // An SRV string gives the driver one name to look up and no host list, other strings the
    // reverse, so a single variable can gather either.
    std::string driver_hosts = or_empty(mongoc_uri_get_srv_hostname(driver.get()));
    for (const auto* h = mongoc_uri_get_hosts(driver.get()); h != nullptr; h = h->next) {
      driver_hosts += (driver_hosts.empty() ? "" : ",") + std::string(h->host_and_port);
    }
    // The driver writes the default port where the string gives none.
    if (read.is_srv() || std::string(c.hosts).find(':') != std::string::npos || c.hosts[0] == '/') {
      EXPECT_EQ(driver_hosts, c.hosts);
    }
    // Compared only when the string names it, because the driver falls back to a default source
    // otherwise.
    if (const auto* source = read.option("authSource")) {
      EXPECT_EQ(or_empty(mongoc_uri_get_auth_source(driver.get())), codec::percent_decode(source->raw_value));
    }
    EXPECT_EQ(or_empty(mongoc_uri_get_replica_set(driver.get())),
              read.option("replicaSet") ? codec::percent_decode(read.option("replicaSet")->raw_value) : "");
  }
}

// The pieces keep their order and their gaps: "a=1&&b" yields "a=1", "" and "b". A "?" ends the
// host part even without a "/", and an "@" after either belongs to what follows the host, not to a
// user.
TEST(ConnectionString, PartsOfTheString) {
  struct Case {
    const char* uri;
    const char* user;
    const char* host_list;
    const char* database;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"mongodb://u:p@h:1/db?a=1&&b", "u", "h:1", "db", {"a=1", "", "b"}},
      {"mongodb://h?a=1", "", "h", "", {"a=1"}},
      {"mongodb://u@h?appName=x", "u", "h", "", {"appName=x"}},
      {"mongodb://h/?appName=me@corp", "", "h", "", {"appName=me@corp"}},
      {"mongodb://h/a%20b/c?x=y", "", "h", "a%20b/c", {"x=y"}},
      {"mongodb://", "", "", "", {}},
      // No scheme: nothing is user information; the host part is what
      // follows the last "@".
      {"u:p@host/db", "", "host", "db", {}},
      {"a://b://c", "", "b", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const ConnectionString read(c.uri);
    EXPECT_EQ(read.user(), c.user);
    EXPECT_EQ(read.host_list(), c.host_list);
    EXPECT_EQ(read.database(), c.database);
    std::vector<std::string> pieces;
    for (const auto& option : read.options()) pieces.emplace_back(option.piece);
    EXPECT_EQ(pieces, c.pieces);
  }
  EXPECT_FALSE(ConnectionString("u:p@host/db").has_userinfo());
  EXPECT_TRUE(ConnectionString("MongoDB+SRV://c.example.net").is_srv());
}

// The option in force is the last one so named, its name percent-decoded
// and compared without regard to letter case.
TEST(ConnectionString, OptionsAreFoundWhateverTheirSpelling) {
  // %50 is "P", and %E2%84%AA is the Kelvin sign, which case folding turns into "k"; the name must
  // therefore be decoded before it is folded, and folding must reach beyond ASCII.
  const ConnectionString read(
      "mongodb://h/?authSource=a&AUTHSOURCE=b&proxy%50assword=s&tlsCertificate%E2%84%AAeyFile=k&x");
  ASSERT_NE(read.option("authSource"), nullptr);
  EXPECT_EQ(read.option("authSource")->raw_value, "b");
  ASSERT_NE(read.option("proxyPassword"), nullptr);
  EXPECT_EQ(read.option("proxyPassword")->raw_value, "s");
  ASSERT_NE(read.option("tlsCertificateKeyFile"), nullptr);
  // An option without "=" is present with an empty value; null is kept for an option that is
  // missing.
  ASSERT_NE(read.option("x"), nullptr);
  EXPECT_EQ(read.option("x")->raw_value, "");
  EXPECT_EQ(read.option("replicaSet"), nullptr);
}

// In the four true cases a colon stands before the first "/" and the "@" only after it, so "u:pa"
// could be a host and port or a user with the start of a password. The false ones have no such
// colon, or an "@" ahead of the "/".
TEST(ConnectionString, APasswordThatCouldStayInTheStringIsNamed) {
  EXPECT_TRUE(ConnectionString("mongodb://u:pa/ss@h/db").unclear_userinfo());
  EXPECT_TRUE(ConnectionString("mongodb://u:p/a?ss@h").unclear_userinfo());
  EXPECT_TRUE(ConnectionString("mongodb://u:p/db?x@y=1").unclear_userinfo());
  EXPECT_TRUE(ConnectionString("mongodb://u:p/db?a=1;x@y=1").unclear_userinfo());
  EXPECT_FALSE(ConnectionString("mongodb://h/db?appName=me@corp").unclear_userinfo());
  EXPECT_FALSE(ConnectionString("mongodb://u:p@h/db").unclear_userinfo());
  EXPECT_FALSE(ConnectionString("h/u@x").unclear_userinfo());
}

}  // namespace
}  // namespace mg::mongo
