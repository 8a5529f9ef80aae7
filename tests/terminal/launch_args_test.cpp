#include "terminal/launch_args.hpp"

#include <gtest/gtest.h>

namespace mg::terminal {
namespace {

struct LaunchCase {
  const char* uri;
  std::optional<std::string> db;
  const char* expected;
};

TEST(LaunchArgs, DatabaseBecomesThePathAndPasswordUsersKeepTheirAuthenticationDatabase) {
  const LaunchCase cases[] = {
      {"mongodb://user1@h1:27017/?replicaSet=rs0", "sales",
       "mongodb://user1@h1:27017/sales?replicaSet=rs0&authSource=admin"},
      {"mongodb://user1@h1/reports", "sales", "mongodb://user1@h1/sales?authSource=reports"},
      {"mongodb://user1@h1/reports?authSource=admin2", "sales", "mongodb://user1@h1/sales?authSource=admin2"},
      {"mongodb://user1@h1/?AUTHSOURCE=x", "sales", "mongodb://user1@h1/sales?AUTHSOURCE=x"},
      {"mongodb://user1@h1/?authMechanism=MONGODB-X509", "sales",
       "mongodb://user1@h1/sales?authMechanism=MONGODB-X509"},
      {"mongodb://user1@h1/?authMechanism=scram-sha-256", "sales",
       "mongodb://user1@h1/sales?authMechanism=scram-sha-256&authSource=admin"},
      {"mongodb+srv://user1@c1/?retryWrites=true", "sales", "mongodb+srv://user1@c1/sales?retryWrites=true"},
      {"mongodb://h1:27017/old?a=1&&b=2&", "my db", "mongodb://h1:27017/my%20db?a=1&b=2"},
      {"mongodb://user1@h1/reports", std::nullopt, "mongodb://user1@h1/reports"},
      {"mongodb://user1@h1/reports", "", "mongodb://user1@h1/reports"},
      // Without a database the string is only stripped of its password.
      {"mongodb://u:pw@h1/?a=1&&", std::nullopt, "mongodb://u@h1/?a=1&&"},
      // No "://": passed through.
      {"h1:27017", "sales", "h1:27017"},
      // An empty authMechanism does not begin with SCRAM.
      {"mongodb://u@h1/?authMechanism=", "d", "mongodb://u@h1/d?authMechanism="},
      // The path's text as it stood, several segments included.
      {"mongodb://u@h1/a%20b/c", "d", "mongodb://u@h1/d?authSource=a%20b/c"},
      // Bytes outside the unreserved set, upper-case digits.
      {"mongodb://h1", "caf\xC3\xA9/x", "mongodb://h1/caf%C3%A9%2Fx"},
      {"mongodb://u:p@h1", "d", "mongodb://u@h1/d?authSource=admin"},
  };
  for (const auto& c : cases) {
    auto launch = mongosh_launch_args(c.uri, c.db);
    EXPECT_EQ(launch.uri, c.expected) << c.uri << " db " << c.db.value_or("(none)");
  }
}

TEST(LaunchArgs, PasswordIsPercentDecodedAndAbsentWhenEmpty) {
  struct Case {
    const char* uri;
    std::optional<std::string> password;
  } cases[] = {
      {"mongodb://u:p%40ss@h/", "p@ss"},      {"mongodb://u:a%2fb%2Fc@h/", "a/b/c"},
      {"mongodb://u:100%@h/", "100%"},        {"mongodb://u:x%4@h/", "x%4"},
      {"mongodb://u:%zz@h/", "%zz"},          {"mongodb://u:%C3%A9@h/", "\xC3\xA9"},
      {"mongodb://u:%FF@h/", "\xEF\xBF\xBD"}, {"mongodb://u:@h/", std::nullopt},
      {"mongodb://u@h/", std::nullopt},       {"mongodb://h/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto launch = mongosh_launch_args(c.uri, std::nullopt);
    ASSERT_EQ(launch.password.has_value(), c.password.has_value()) << c.uri;
    if (c.password) {
      EXPECT_EQ(launch.password->view(), *c.password) << c.uri;
      EXPECT_EQ(launch.uri, "mongodb://u@h/") << c.uri;
    }
  }
}

}  // namespace
}  // namespace mg::terminal
