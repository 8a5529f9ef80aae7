/*
 * Runs database_name and collection_name over tables of good and bad names, then compares the
 * verdict, the error code and the error text. Names are std::string values, so a case can hold a
 * NUL or have an exact length. The tests open no client.
 */
#include <string>

#include "mongo/names.hpp"
#include "testing.hpp"

namespace mg::mongo {
namespace {

using namespace std::string_literals;

TEST(NamespaceNames, DatabaseNamesFollowTheServerRules) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The length limit lies between the two 'd' names: 63 bytes pass, 64 fail. The s suffix keeps
  // the NUL inside "a\0b"; a plain literal would end at it and test "a" instead.
  const Case cases[] = {
      {"shop", true},        {"admin", true},
      {"$external", true},   {"a-b_c", true},
      {"ünïcode", true},     {std::string(63, 'd'), true},
      {"", false},           {std::string(64, 'd'), false},
      {"a.b", false},        {"a b", false},
      {"a/b", false},        {"a\\b", false},
      {"a\"b", false},       {"a$b", false},
      {"$externalx", false}, {"a\0b"s, false},
  };
  for (const Case& c : cases) {
    auto checked = database_name(c.name);
    EXPECT_EQ(checked.has_value(), c.valid) << '"' << c.name << '"';
    if (checked) {
      EXPECT_EQ(*checked, c.name);
    } else {
      EXPECT_EQ(checked.error().code(), "mongo.invalidArgument") << c.name;
      EXPECT_NE(checked.error().detail().value_or("").find("invalid database name"), std::string::npos);
    }
  }
}

TEST(NamespaceNames, CollectionNamesFollowTheServerRules) {
  struct Case {
    std::string db;
    std::string name;
    bool valid;
  };
  // The limit applies to database, dot and collection together: 251 bytes after "shop" make 4 + 1
  // + 251 = 256, one too many.
  const Case cases[] = {
      {"shop", "orders", true},
      {"shop", "orders.archive", true},
      {"shop", "system.profile", true},
      {"shop", "a b", true},
      {"shop", std::string(250, 'c'), true},  // 4 + 1 + 250 = 255 bytes
      {"shop", "", false},
      {"shop", ".orders", false},
      {"shop", "or$ders", false},
      {"shop", "$cmd", false},
      {"shop", "a\0b"s, false},
      {"shop", std::string(251, 'c'), false},
  };
  for (const Case& c : cases) {
    auto checked = collection_name(c.db, c.name);
    EXPECT_EQ(checked.has_value(), c.valid) << '"' << c.name << '"';
    if (!checked) {
      EXPECT_EQ(checked.error().code(), "mongo.invalidArgument") << c.name;
      EXPECT_NE(checked.error().detail().value_or("").find("invalid collection name"), std::string::npos);
    }
  }
}

TEST(NamespaceNames, AHugeNameIsEchoedCut) {
  const std::string huge(50'000'000, 'x');  // NOLINT(bugprone-string-constructor): meant to be huge
  auto checked = database_name(huge);
  ASSERT_FALSE(checked.has_value());
  // The detail must stay under 500 bytes for a name of 50,000,000, yet still state the full
  // length.
  const std::string detail = checked.error().detail().value_or("");
  EXPECT_LT(detail.size(), 500u);
  EXPECT_NE(detail.find("(cut, 50000000 bytes)"), std::string::npos) << detail;
}

}  // namespace
}  // namespace mg::mongo
