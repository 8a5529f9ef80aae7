#pragma once
// What a terminal session hands to mongosh: the connection string without
// its password, and the password to type at mongosh's prompt. The password
// never goes on mongosh's command line, where every user of the machine could
// read it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/secure_memory.hpp"

namespace mg::terminal {

struct MongoshLaunch {
  // The connection-string argument, without password or any other secret.
  std::string uri;
  // The password to type, percent-decoded; none when the string has none.
  std::optional<SecretString> password;
  // The TLS key file's password ("tlsCertificateKeyFilePassword"), typed
  // when mongosh asks for it; none when the string has none.
  std::optional<SecretString> key_file_password;
  // Secrets mongosh reads from its environment, which only the user's own
  // processes can read (the command line is open to every user): the proxy
  // with its password ("MONGODB_PROXY", for a string with "proxyPassword"),
  // and the AWS credentials of MONGODB-AWS (user, password and
  // "AWS_SESSION_TOKEN"), which the AWS SDK reads from there.
  std::vector<std::pair<std::string, SecretString>> environment;
};

// From the connection string of an open connection (password included) and
// the database the user chose, read once as mongo::ConnectionString reads
// it. Every secret leaves the string whatever its spelling (an option given
// twice, its name percent-encoded or in other letter case): the password and
// the key file's password are typed, the proxy's and AWS's credentials go
// through the environment, each taken from the option in force (the last).
// With a database, it becomes the string's path, and a user authenticating
// by password keeps authenticating against the database the string named
// before (or "admin"): that database is added as "authSource" unless the
// string already says where to authenticate. Text of another shape passes
// through, stripped of its password.
// Error: "shell.secretOption" (param "option", its name as written) for an
// option whose name says it holds a secret ("password", "secret", "token")
// that mongosh could take from nowhere but its command line.
Result<MongoshLaunch> mongosh_launch_args(std::string_view uri, const std::optional<std::string>& db);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX with upper-case digits.
std::string percent_encode_segment(std::string_view text);

// %XX (either case) becomes its byte; anything else, a stray "%" included,
// stays. The result read as UTF-8, ill-formed sequences as U+FFFD.
SecretString percent_decode_password(std::string_view raw);

}  // namespace mg::terminal
