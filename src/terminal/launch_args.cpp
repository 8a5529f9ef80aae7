#include "terminal/launch_args.hpp"

#include <vector>

#include "connections/saved_store.hpp"
#include "core/ascii.hpp"
#include "core/codec.hpp"
#include "core/utf8.hpp"

namespace mg::terminal {
namespace {

// The value of the first option named `name` (letter case aside); none when
// no option has that name. An option without "=" has an empty value.
std::optional<std::string_view> option_value(const std::vector<std::string_view>& options, std::string_view name) {
  for (auto option : options) {
    auto eq = option.find('=');
    auto key = option.substr(0, eq);
    if (equals_ascii_nocase(key, name)) {
      return eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
    }
  }
  return std::nullopt;
}

bool needs_auth_source(std::string_view scheme, std::string_view authority,
                       const std::vector<std::string_view>& options) {
  if (authority.find('@') == std::string_view::npos) return false;
  if (equals_ascii_nocase(scheme, "mongodb+srv")) return false;
  if (auto mechanism = option_value(options, "authMechanism")) {
    std::string upper;
    for (char c : *mechanism) upper.push_back(ascii_upper(c));
    if (upper.rfind("SCRAM", 0) != 0) return false;
  }
  return !option_value(options, "authSource").has_value();
}

std::string with_database(const std::string& base, const std::string& db) {
  auto sep = base.find("://");
  if (sep == std::string::npos) return base;
  std::string_view view = base;
  auto scheme = view.substr(0, sep);
  auto authority_end = view.find_first_of("/?", sep + 3);
  if (authority_end == std::string_view::npos) authority_end = view.size();
  auto authority = view.substr(sep + 3, authority_end - sep - 3);
  auto rest = view.substr(authority_end);
  auto question = rest.find('?');
  auto path = rest.substr(0, question);
  auto query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);

  std::vector<std::string_view> options;
  while (true) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    if (!piece.empty()) options.push_back(piece);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  std::string auth_source;
  if (needs_auth_source(scheme, authority, options)) {
    auth_source = "authSource=" + std::string(path.empty() ? std::string_view("admin") : path);
    options.push_back(auth_source);
  }

  std::string uri(view.substr(0, authority_end));
  uri += '/';
  uri += percent_encode_segment(db);
  for (std::size_t i = 0; i < options.size(); ++i) {
    uri += i == 0 ? '?' : '&';
    uri += options[i];
  }
  return uri;
}

// The value of the first option named `name` among the pieces of a query,
// and its index; none when no piece has that name.
std::optional<std::pair<std::size_t, std::string_view>> find_option(const std::vector<std::string_view>& pieces,
                                                                    std::string_view name) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto eq = pieces[i].find('=');
    if (equals_ascii_nocase(pieces[i].substr(0, eq), name)) {
      return std::pair{i, eq == std::string_view::npos ? std::string_view() : pieces[i].substr(eq + 1)};
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> split_all(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

// Takes every secret off `base` (a connection string without its password)
// into `launch`: the key file's password to type, the proxy and the AWS
// credentials for the environment. What is not a secret stays as it was,
// byte for byte, empty query pieces included.
void take_secrets(std::string& base, std::optional<std::string>& raw_password, MongoshLaunch& launch) {
  auto sep = base.find("://");
  if (sep == std::string::npos) return;
  std::string_view view = base;
  auto authority_end = view.find_first_of("/?", sep + 3);
  if (authority_end == std::string_view::npos) authority_end = view.size();
  auto question = view.find('?', authority_end);
  if (question == std::string_view::npos) return;
  std::string_view authority = view.substr(sep + 3, authority_end - sep - 3);
  std::vector<std::string_view> pieces = split_all(view.substr(question + 1), '&');
  std::vector<bool> drop(pieces.size(), false);
  std::vector<std::string> replaced(pieces.size());

  if (auto secret = find_option(pieces, "tlsCertificateKeyFilePassword")) {
    launch.key_file_password = percent_decode_password(secret->second);
    drop[secret->first] = true;
  }
  if (auto secret = find_option(pieces, "proxyPassword")) {
    // mongosh tunnels its connection through the proxy its environment names.
    auto host = find_option(pieces, "proxyHost");
    if (host && !host->second.empty()) {
      std::string proxy = "socks5://";
      if (auto user = find_option(pieces, "proxyUsername")) {
        proxy += user->second;
        drop[user->first] = true;
      }
      proxy += ':';
      proxy += secret->second;
      proxy += '@';
      const std::string_view name = host->second;
      const bool ipv6 = name.find(':') != std::string_view::npos && name.front() != '[';
      if (ipv6) proxy += '[';
      proxy += name;
      if (ipv6) proxy += ']';
      if (auto port = find_option(pieces, "proxyPort"); port && !port->second.empty()) {
        proxy += ':';
        proxy += port->second;
        drop[port->first] = true;
      }
      launch.environment.emplace_back("MONGODB_PROXY", SecretString(proxy));
      secure_zero(proxy.data(), proxy.capacity());
      drop[host->first] = true;
    }
    drop[secret->first] = true;
  }
  auto mechanism = find_option(pieces, "authMechanism");
  const bool aws = mechanism && equals_ascii_nocase(mechanism->second, "MONGODB-AWS");
  if (auto properties = find_option(pieces, "authMechanismProperties")) {
    // "KEY:value,KEY:value", either part possibly percent-encoded.
    SecretString decoded = percent_decode_password(properties->second);
    std::string kept;
    bool took = false;
    for (auto pair : split_all(decoded.view(), ',')) {
      auto colon = pair.find(':');
      if (equals_ascii_nocase(pair.substr(0, colon), "AWS_SESSION_TOKEN")) {
        if (colon != std::string_view::npos) {
          launch.environment.emplace_back("AWS_SESSION_TOKEN", SecretString(pair.substr(colon + 1)));
        }
        took = true;
        continue;
      }
      if (!kept.empty()) kept += ',';
      kept += percent_encode_segment(pair.substr(0, colon));
      if (colon != std::string_view::npos) {
        kept += ':';
        kept += percent_encode_segment(pair.substr(colon + 1));
      }
    }
    if (took) {
      if (kept.empty()) {
        drop[properties->first] = true;
      } else {
        replaced[properties->first] = "authMechanismProperties=" + kept;
      }
    }
  }
  if (aws) {
    // The AWS SDK reads the access key and its secret from the environment.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      launch.environment.emplace_back("AWS_ACCESS_KEY_ID", percent_decode_password(authority.substr(0, at)));
      if (raw_password) {
        launch.environment.emplace_back("AWS_SECRET_ACCESS_KEY", percent_decode_password(*raw_password));
        secure_zero(raw_password->data(), raw_password->capacity());
        raw_password.reset();
      }
      authority.remove_prefix(at + 1);
    }
  }
  bool changed = authority.size() != authority_end - sep - 3;
  for (std::size_t i = 0; i < pieces.size(); ++i) changed = changed || drop[i] || !replaced[i].empty();
  if (!changed) return;

  std::string out(view.substr(0, sep + 3));
  out += authority;
  out += view.substr(authority_end, question - authority_end);
  std::string query;
  bool first = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (drop[i]) continue;
    if (!first) query += '&';
    query += replaced[i].empty() ? std::string(pieces[i]) : replaced[i];
    first = false;
  }
  if (!query.empty()) {
    out += '?';
    out += query;
  }
  secure_zero(base.data(), base.capacity());
  base = std::move(out);
}

}  // namespace

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Upper-case digits, as RFC 3986 recommends for percent-encoding.
      out.push_back(ascii_upper(codec::hex_digit(c >> 4)));
      out.push_back(ascii_upper(codec::hex_digit(c)));
    }
  }
  return out;
}

SecretString percent_decode_password(std::string_view raw) {
  SecretString bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int hi = codec::hex_value(static_cast<unsigned char>(raw[i + 1]));
      int lo = codec::hex_value(static_cast<unsigned char>(raw[i + 2]));
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(raw[i]);
  }
  if (is_valid_utf8(bytes.view())) return bytes;
  // Rare: repair into a secret buffer, zeroing the temporary text.
  std::string repaired;
  repaired.reserve(bytes.size() * 3);
  append_repaired_utf8(repaired, bytes.view());
  SecretString out(repaired);
  secure_zero(repaired.data(), repaired.capacity());
  return out;
}

MongoshLaunch mongosh_launch_args(std::string_view uri, const std::optional<std::string>& db) {
  auto [base, raw_password] = connections::split_password(uri);
  MongoshLaunch launch;
  take_secrets(base, raw_password, launch);
  launch.uri = (db && !db->empty()) ? with_database(base, *db) : base;
  if (raw_password) {
    launch.password = percent_decode_password(*raw_password);
    secure_zero(raw_password->data(), raw_password->capacity());
  }
  return launch;
}

}  // namespace mg::terminal
