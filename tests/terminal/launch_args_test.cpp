/*
 * Checks how mongosh_launch_args splits a connection string and an optional database into the URI
 * for mongosh's command line and the secrets that travel apart from it. The first tests pin down
 * how the URI is rewritten and how the password is decoded. The later ones follow each secret to
 * its place: the password, the key file's password or an environment variable. The last runs a
 * table of connection strings shared through connection_strings.hpp, once without a database and
 * once with one.
 */
#include "terminal/launch_args.hpp"

#include <gtest/gtest.h>

#include "connection_strings.hpp"

namespace mg::terminal {
namespace {

struct LaunchCase {
  const char* uri;
  // Both nullopt and an empty string mean that no database was chosen, and the path of the URI
  // then stays as it is.
  std::optional<std::string> db;
  const char* expected;
};

// The path is also the default authentication database, so replacing it would change where the
// user logs in. The old path is therefore added as authSource, or "admin" if there was none:
// "/reports" with "sales" becomes "/sales?authSource=reports". This happens only with a user, no
// authSource in any letter case, and a mechanism that is absent or SCRAM. A mongodb+srv string
// gets none; there the option may come from a DNS TXT record.
TEST(LaunchArgs, DatabaseBecomesThePathAndPasswordUsersKeepTheirAuthenticationDatabase) {
  // Setting a database also rebuilds the options without their empty parts, so "a=1&&b=2&" becomes
  // "a=1&b=2". Without a database they keep their exact text.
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
    ASSERT_TRUE(launch.has_value()) << c.uri;
    EXPECT_EQ(launch->uri, c.expected) << c.uri << " db " << c.db.value_or("(none)");
  }
}

TEST(LaunchArgs, PasswordIsPercentDecodedAndAbsentWhenEmpty) {
  // Hex digits count in either case, and an incomplete or invalid escape such as "%4" or "%zz"
  // stays as typed. "%FF" decodes to a byte that is not valid UTF-8 and becomes U+FFFD, the bytes
  // EF BF BD. An empty password counts as none.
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
    ASSERT_TRUE(launch.has_value()) << c.uri;
    // Has to stop the test on a mismatch, because the block below dereferences launch->password
    // whenever a password is expected.
    ASSERT_EQ(launch->password.has_value(), c.password.has_value()) << c.uri;
    if (c.password) {
      EXPECT_EQ(launch->password->view(), *c.password) << c.uri;
      EXPECT_EQ(launch->uri, "mongodb://u@h/") << c.uri;
    }
  }
}

// No secret of the connection string reaches mongosh's command line, which
// every user of the machine can read: each goes where mongosh takes it.
TEST(LaunchArgs, EverySecretLeavesTheCommandLine) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  // The proxy options fold into one MONGODB_PROXY URL, so their values stay percent-encoded there
  // and an IPv6 host gets brackets. AWS values are plain variables and are decoded: "se%2Fcret"
  // becomes "se/cret". Taking the session token out of several properties rewrites the rest
  // decoded; if it was the only one, the whole option goes. A proxy password without a host is
  // dropped.
  struct Case {
    const char* name;
    const char* uri;
    const char* expected;
    std::optional<std::string> key_file_password;
    // Compared as a list, so the order of the variables matters too: the session token comes
    // before the key pair.
    Env environment;
  } cases[] = {
      {"the proxy, through the environment",
       "mongodb://h1/?proxyHost=p1&proxyPort=1080&proxyUsername=pu&proxyPassword=s%40cret&tls=true",
       "mongodb://h1/?tls=true",
       std::nullopt,
       {{"MONGODB_PROXY", "socks5://pu:s%40cret@p1:1080"}}},
      {"a proxy without its port or user, on IPv6",
       "mongodb://h1/?proxyPassword=s&proxyHost=::1",
       "mongodb://h1/",
       std::nullopt,
       {{"MONGODB_PROXY", "socks5://:s@[::1]"}}},
      {"a proxy password without a proxy", "mongodb://h1/?PROXYPASSWORD=s&a=1", "mongodb://h1/?a=1", std::nullopt, {}},
      {"the key file's password, typed",
       "mongodb://h1/?tlsCertificateKeyFile=/k.pem&tlsCertificateKeyFilePassword=k%20p",
       "mongodb://h1/?tlsCertificateKeyFile=/k.pem",
       "k p",
       {}},
      {"AWS's credentials, through the environment",
       "mongodb://AKID:se%2Fcret@h1/?authMechanism=MONGODB-AWS&authMechanismProperties=AWS_SESSION_TOKEN:tok",
       "mongodb://h1/?authMechanism=MONGODB-AWS",
       std::nullopt,
       {{"AWS_SESSION_TOKEN", "tok"}, {"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "se/cret"}}},
      {"a session token among other properties, encoded",
       "mongodb://h1/?authMechanismProperties=SERVICE_NAME%3Amongo%2CAWS_SESSION_TOKEN%3At%2Bk&x=1",
       "mongodb://h1/?authMechanismProperties=SERVICE_NAME:mongo&x=1",
       std::nullopt,
       {{"AWS_SESSION_TOKEN", "t+k"}}},
      // Nothing secret: the string stays byte for byte.
      {"properties without a secret",
       "mongodb://u@h1/?authMechanismProperties=SERVICE_NAME%3Amongo&&proxyHost=p",
       "mongodb://u@h1/?authMechanismProperties=SERVICE_NAME%3Amongo&&proxyHost=p",
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = mongosh_launch_args(c.uri, std::nullopt);
    ASSERT_TRUE(read.has_value());
    const MongoshLaunch& launch = *read;
    EXPECT_EQ(launch.uri, c.expected);
    // Holds for the AWS case as well: its user and password both move to the environment, so
    // nothing is left to type.
    EXPECT_FALSE(launch.password.has_value());
    // Compares presence on its own, since the block below is skipped when either side is missing.
    EXPECT_EQ(launch.key_file_password.has_value(), c.key_file_password.has_value());
    if (launch.key_file_password && c.key_file_password) {
      EXPECT_EQ(launch.key_file_password->view(), *c.key_file_password);
    }
    Env environment;
    for (const auto& [name, value] : launch.environment) environment.emplace_back(name, std::string(value.view()));
    EXPECT_EQ(environment, c.environment);
  }
  // With a database, the secrets leave as they do without one.
  auto launch = mongosh_launch_args("mongodb://u:pw@h1/?proxyHost=p&proxyPassword=s&tlsCertificateKeyFilePassword=k",
                                    std::string("sales"));
  ASSERT_TRUE(launch.has_value());
  // The proxy and key file options are all gone. The authSource is the one added for a password
  // user whose string had no path.
  EXPECT_EQ(launch->uri, "mongodb://u@h1/sales?authSource=admin");
  ASSERT_TRUE(launch->password.has_value());
  EXPECT_EQ(launch->password->view(), "pw");
}

// Every reader of a connection string reads the table alike: mongosh's
// command line (the argument built here is the one it gets) carries no
// secret, whatever its spelling, with or without a database; the secret in
// force reaches mongosh by another way, or the string is refused, saying
// which option.
TEST(LaunchArgs, NoSecretOfTheTableReachesTheCommandLine) {
  for (const auto& c : mg::testing::connection_string_cases()) {
    for (const std::optional<std::string>& db : {std::optional<std::string>(), std::optional<std::string>("sales")}) {
      SCOPED_TRACE(std::string(c.uri) + " db " + db.value_or("(none)"));
      auto launch = mongosh_launch_args(c.uri, db);
      // The expected text names one option, so a refused row for another option needs its own
      // expectation here.
      if (c.refused) {
        ASSERT_FALSE(launch.has_value());
        EXPECT_EQ(launch.error().code(), "shell.secretOption");
        EXPECT_EQ(launch.error().to_text(), "shell.secretOption (option=tlsKeyPassword)");
        continue;
      }
      ASSERT_TRUE(launch.has_value()) << launch.error().to_text();
      // The pieces are searched for in the whole URI, so a row's pieces must not also occur in its
      // host, user or options, nor in "sales".
      for (const auto& pieces : {c.password_pieces, c.option_secrets}) {
        for (const auto& piece : pieces) EXPECT_EQ(launch->uri.find(piece), std::string::npos) << launch->uri;
      }
      // Collects every other way a secret can reach mongosh. The line breaks keep a search from
      // matching across two values.
      std::string elsewhere;
      if (launch->password) elsewhere += std::string(launch->password->view()) + "\n";
      if (launch->key_file_password) elsewhere += std::string(launch->key_file_password->view()) + "\n";
      for (const auto& [name, value] : launch->environment) elsewhere += name + "=" + std::string(value.view()) + "\n";
      // A row without this value expects no particular secret, and only the checks for absence
      // apply to it.
      if (c.carried) {
        EXPECT_NE(elsewhere.find(*c.carried), std::string::npos) << elsewhere;
      }
      // A secret given twice: only the one in force goes anywhere.
      EXPECT_EQ(elsewhere.find("Dc0y"), std::string::npos) << elsewhere;
    }
  }
}

}  // namespace
}  // namespace mg::terminal
