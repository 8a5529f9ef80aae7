#pragma once
// One table of connection strings that every reader of a connection string
// is tested with: the saved form, the approval card's host, the display
// name and mongosh's command line each read it the same way, and none of
// them shows a secret. Secrets are written as distinct pieces ("Xq7",
// "Zk9") around the characters that have broken readings before, so a test
// can look for each piece on its own.

#include <optional>
#include <string>
#include <vector>

namespace mg::testing {

struct ConnectionStringCase {
  const char* uri;
  // The hosts, percent-decoded and joined by ",", as the card shows them.
  const char* hosts;
  // The password as written (still percent-encoded); nullptr for none.
  const char* password;
  // The saved form: the string without its password.
  const char* stored;
  // Pieces of secrets that no reader may show: of the password, and of
  // secret options (which the saved form keeps, as the user wrote them).
  std::vector<std::string> password_pieces;
  std::vector<std::string> option_secrets;
  // The secret that mongosh takes from elsewhere than its command line
  // (typed or from its environment), the one in force where it is given
  // twice; none when no secret is in force.
  std::optional<std::string> carried;
  // Whether the driver reads user, password and hosts the same way; false
  // where it refuses the string or reads it otherwise (noted per case).
  bool driver_reads_alike = true;
  // Whether the terminal refuses the string ("shell.secretOption").
  bool refused = false;
};

inline std::vector<ConnectionStringCase> connection_string_cases() {
  return {
      {"mongodb://ada:Xq7?Zk9@127.0.0.1:27017/",
       "127.0.0.1:27017",
       "Xq7?Zk9",
       "mongodb://ada@127.0.0.1:27017/",
       {"Xq7", "Zk9"},
       {},
       "Xq7?Zk9"},
      {"mongodb://ada:Xq7#Zk9@127.0.0.1:27017/db?tls=false",
       "127.0.0.1:27017",
       "Xq7#Zk9",
       "mongodb://ada@127.0.0.1:27017/db?tls=false",
       {"Xq7", "Zk9"},
       {},
       "Xq7#Zk9"},
      {"mongodb://ada:Xq7?Zk9@127.0.0.1:27017",
       "127.0.0.1:27017",
       "Xq7?Zk9",
       "mongodb://ada@127.0.0.1:27017",
       {"Xq7", "Zk9"},
       {},
       "Xq7?Zk9"},
      {"mongodb://ada:Xq7%40Zk9%2F@h1:1,h2:2/db?replicaSet=rs",
       "h1:1,h2:2",
       "Xq7%40Zk9%2F",
       "mongodb://ada@h1:1,h2:2/db?replicaSet=rs",
       {"Xq7", "Zk9"},
       {},
       "Xq7@Zk9/"},
      {"mongodb://ada:Xq7%25Zk9@[::1]:27017,[fe80::1]:27018/?authSource=admin",
       "[::1]:27017,[fe80::1]:27018",
       "Xq7%25Zk9",
       "mongodb://ada@[::1]:27017,[fe80::1]:27018/?authSource=admin",
       {"Xq7", "Zk9"},
       {},
       "Xq7%Zk9"},
      {"mongodb+srv://ada:Xq7%3FZk9@cluster0.example.net/?retryWrites=true",
       "cluster0.example.net",
       "Xq7%3FZk9",
       "mongodb+srv://ada@cluster0.example.net/?retryWrites=true",
       {"Xq7", "Zk9"},
       {},
       "Xq7?Zk9"},
      {"mongodb://u%3Ax:Xq7Zk9@%2Ftmp%2Fmongodb-27017.sock/",
       "/tmp/mongodb-27017.sock",
       "Xq7Zk9",
       "mongodb://u%3Ax@%2Ftmp%2Fmongodb-27017.sock/",
       {"Xq7Zk9"},
       {},
       "Xq7Zk9"},
      // The driver refuses an unencoded ":" in a password.
      {"mongodb://ada:Xq7:Zk9@h1/", "h1", "Xq7:Zk9", "mongodb://ada@h1/", {"Xq7", "Zk9"}, {}, "Xq7:Zk9", false},
      // The driver ends the user information at the first "@" and would
      // take "Zk9@h1" for the host; here the whole password is cut out.
      {"mongodb://ada:Xq7@Zk9@h1/db", "h1", "Xq7@Zk9", "mongodb://ada@h1/db", {"Xq7", "Zk9"}, {}, "Xq7@Zk9", false},
      // Secret options: each occurrence leaves mongosh's command line,
      // the last one is the one in force.
      {"mongodb://h1/?proxyHost=p1&proxyPassword=Dc0y&proxyPassword=Xq7Zk9",
       "h1",
       nullptr,
       "mongodb://h1/?proxyHost=p1&proxyPassword=Dc0y&proxyPassword=Xq7Zk9",
       {},
       {"Dc0y", "Xq7Zk9"},
       "Xq7Zk9"},
      {"mongodb://h1/?proxy%50assword=Xq7Zk9&proxyHost=p1",
       "h1",
       nullptr,
       "mongodb://h1/?proxy%50assword=Xq7Zk9&proxyHost=p1",
       {},
       {"Xq7Zk9"},
       "Xq7Zk9"},
      {"mongodb://AKID:Pw9Sk@h1/?authMechanism=MONGODB-AWS&authMechanismProperties=SERVICE_NAME:x&"
       "authMechanismProperties=AWS_SESSION_TOKEN:Xq7Zk9",
       "h1",
       "Pw9Sk",
       "mongodb://AKID@h1/?authMechanism=MONGODB-AWS&authMechanismProperties=SERVICE_NAME:x&"
       "authMechanismProperties=AWS_SESSION_TOKEN:Xq7Zk9",
       {"Pw9Sk"},
       {"Xq7Zk9"},
       "Xq7Zk9"},
      {"mongodb://h1/?authMechanismProperties=AWS_SESSION_TOKEN:Dc0y&authMechanismProperties=SERVICE_NAME:x",
       "h1",
       nullptr,
       "mongodb://h1/?authMechanismProperties=AWS_SESSION_TOKEN:Dc0y&authMechanismProperties=SERVICE_NAME:x",
       {},
       {"Dc0y"},
       std::nullopt},
      {"mongodb://h1/?TLSCertificateKeyFilePassword=Xq7Zk9&tlsCertificateKeyFile=/k.pem",
       "h1",
       nullptr,
       "mongodb://h1/?TLSCertificateKeyFilePassword=Xq7Zk9&tlsCertificateKeyFile=/k.pem",
       {},
       {"Xq7Zk9"},
       "Xq7Zk9"},
      // The Kelvin sign, which a JavaScript driver lowers to "k".
      {"mongodb://h1/?tlsCertificate%E2%84%AAeyFilePassword=Xq7Zk9",
       "h1",
       nullptr,
       "mongodb://h1/?tlsCertificate%E2%84%AAeyFilePassword=Xq7Zk9",
       {},
       {"Xq7Zk9"},
       "Xq7Zk9"},
      {"mongodb://h1/?sslPEMKeyPassword=Xq7Zk9",
       "h1",
       nullptr,
       "mongodb://h1/?sslPEMKeyPassword=Xq7Zk9",
       {},
       {"Xq7Zk9"},
       "Xq7Zk9"},
      // A secret option under a name mongosh does not know: refused.
      {"mongodb://u:Pw9Sk@h1/?tlsKeyPassword=Xq7Zk9",
       "h1",
       "Pw9Sk",
       "mongodb://u@h1/?tlsKeyPassword=Xq7Zk9",
       {"Pw9Sk"},
       {"Xq7Zk9"},
       std::nullopt,
       true,
       true},
  };
}

}  // namespace mg::testing
