#include "terminal/launch_args.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/ascii.hpp"
#include "core/codec.hpp"
#include "core/utf8.hpp"
#include "mongo/connection_string.hpp"

namespace mg::terminal {
namespace {

using mongo::ConnectionOption;
using mongo::ConnectionString;

// The names under which a connection string gives the TLS key file's
// password: mongosh's, its driver's older alias, and the older names the
// program's own driver reads.
constexpr std::array<std::string_view, 4> kKeyFilePasswordNames{"tlsCertificateKeyFilePassword", "sslPass",
                                                                "sslPEMKeyPassword", "sslClientCertificateKeyPassword"};
// The options mongosh reads from MONGODB_PROXY when it carries the password.
constexpr std::array<std::string_view, 3> kProxyNames{"proxyHost", "proxyPort", "proxyUsername"};
// Words that make an option's name say its value is a secret.
constexpr std::array<std::string_view, 3> kSecretWords{"password", "secret", "token"};

bool needs_auth_source(const ConnectionString& read) {
  if (!read.has_userinfo() || read.is_srv()) return false;
  if (const auto* mechanism = read.option("authMechanism")) {
    std::string upper;
    for (char c : mechanism->raw_value) upper.push_back(ascii_upper(c));
    if (!upper.starts_with("SCRAM")) return false;
  }
  return read.option("authSource") == nullptr;
}

std::string with_database(const std::string& base, const std::string& db) {
  const ConnectionString read(base);
  if (!read.has_scheme()) return base;
  std::string_view path = read.database();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> options;
  for (const auto& option : read.options()) {
    if (!option.piece.empty()) options.push_back(option.piece);
  }
  std::string auth_source;
  if (needs_auth_source(read)) {
    auth_source = "authSource=" + std::string(path.empty() ? std::string_view("admin") : path);
    options.push_back(auth_source);
  }
  std::string uri(std::string_view(base).substr(0, read.host_list_end()));
  uri += '/';
  uri += percent_encode_segment(db);
  for (std::size_t i = 0; i < options.size(); ++i) {
    uri += i == 0 ? '?' : '&';
    uri += options[i];
  }
  return uri;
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

// The options of a string as they leave for mongosh: each one kept, dropped
// or replaced.
class OptionEdits {
 public:
  explicit OptionEdits(const ConnectionString& read) : read_(read), drop_(read.options().size(), false) {}

  // Drops every option with one of `names` (whatever its spelling) and
  // returns the one in force, the last; null when none has such a name.
  template <std::size_t N>
  const ConnectionOption* take(const std::array<std::string_view, N>& names) {
    const ConnectionOption* last = nullptr;
    for (std::size_t i = 0; i < read_.options().size(); ++i) {
      const auto& option = read_.options()[i];
      for (auto name : names) {
        if (!option.named(name)) continue;
        drop_[i] = true;
        last = &option;
      }
    }
    return last;
  }
  const ConnectionOption* take(std::string_view name) { return take(std::array{name}); }
  void replace(const ConnectionOption& option, std::string piece) {
    replaced_.emplace_back(index_of(option), std::move(piece));
    drop_[index_of(option)] = false;
  }
  bool kept(std::size_t i) const { return !drop_[i]; }

  bool changed() const { return !replaced_.empty() || std::find(drop_.begin(), drop_.end(), true) != drop_.end(); }
  // The kept pieces joined by "&", empty pieces included.
  std::string query() const {
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < drop_.size(); ++i) {
      if (drop_[i]) continue;
      if (!first) out += '&';
      first = false;
      out += replacement(i).value_or(read_.options()[i].piece);
    }
    return out;
  }

 private:
  std::size_t index_of(const ConnectionOption& option) const {
    return static_cast<std::size_t>(&option - read_.options().data());
  }
  std::optional<std::string_view> replacement(std::size_t i) const {
    for (const auto& [index, piece] : replaced_) {
      if (index == i) return piece;
    }
    return std::nullopt;
  }

  const ConnectionString& read_;
  std::vector<bool> drop_;
  std::vector<std::pair<std::size_t, std::string>> replaced_;
};

// The proxy mongosh goes through, with its password: "socks5://user:
// password@host:port", the parts as the string writes them.
SecretString proxy_url(const ConnectionString& read, const ConnectionOption& secret) {
  std::string proxy = "socks5://";
  if (const auto* user = read.option("proxyUsername")) proxy += user->raw_value;
  proxy += ':';
  proxy += secret.raw_value;
  proxy += '@';
  const std::string_view name = read.option("proxyHost")->raw_value;
  const bool ipv6 = name.find(':') != std::string_view::npos && name.front() != '[';
  if (ipv6) proxy += '[';
  proxy += name;
  if (ipv6) proxy += ']';
  if (const auto* port = read.option("proxyPort"); port && !port->raw_value.empty()) {
    proxy += ':';
    proxy += port->raw_value;
  }
  SecretString out(proxy);
  secure_zero(proxy.data(), proxy.capacity());
  return out;
}

// The session token leaves the mechanism's properties ("KEY:value,...",
// either part possibly percent-encoded) for the environment. Every
// occurrence of the option leaves the string; the one in force (the last)
// comes back without its token, when anything else is left in it.
void take_session_token(const ConnectionString& read, OptionEdits& edits, MongoshLaunch& launch) {
  bool any_token = false;
  for (const auto& option : read.options()) {
    if (!option.named("authMechanismProperties")) continue;
    SecretString decoded = percent_decode_password(option.raw_value);
    for (auto pair : split_all(decoded.view(), ',')) {
      if (equals_ascii_nocase(pair.substr(0, pair.find(':')), "AWS_SESSION_TOKEN")) any_token = true;
    }
  }
  if (!any_token) return;
  const ConnectionOption* in_force = edits.take("authMechanismProperties");
  SecretString decoded = percent_decode_password(in_force->raw_value);
  std::string kept;
  for (auto pair : split_all(decoded.view(), ',')) {
    auto colon = pair.find(':');
    if (equals_ascii_nocase(pair.substr(0, colon), "AWS_SESSION_TOKEN")) {
      if (colon != std::string_view::npos) {
        launch.environment.emplace_back("AWS_SESSION_TOKEN", SecretString(pair.substr(colon + 1)));
      }
      continue;
    }
    if (!kept.empty()) kept += ',';
    kept += percent_encode_segment(pair.substr(0, colon));
    if (colon != std::string_view::npos) {
      kept += ':';
      kept += percent_encode_segment(pair.substr(colon + 1));
    }
  }
  if (!kept.empty()) edits.replace(*in_force, "authMechanismProperties=" + kept);
}

// The connection string without any secret: the password and the key
// file's password are typed, the proxy's and AWS's credentials go through
// the environment. What is not a secret stays as it was, byte for byte,
// empty option pieces included. Refuses a string with an option whose name
// says it holds a secret that mongosh would not take from elsewhere.
Result<std::string> take_secrets(std::string_view uri, MongoshLaunch& launch) {
  const ConnectionString read(uri);
  const auto password = read.password();
  if (password && !password->empty()) launch.password = percent_decode_password(*password);
  if (!read.has_scheme()) return std::string(uri);

  OptionEdits edits(read);
  if (const auto* key_file = edits.take(kKeyFilePasswordNames)) {
    launch.key_file_password = percent_decode_password(key_file->raw_value);
  }
  if (const auto* secret = edits.take("proxyPassword")) {
    // mongosh tunnels its connection through the proxy its environment names.
    if (const auto* host = read.option("proxyHost"); host && !host->raw_value.empty()) {
      launch.environment.emplace_back("MONGODB_PROXY", proxy_url(read, *secret));
      edits.take(kProxyNames);
    }
  }
  take_session_token(read, edits, launch);
  bool aws = false;
  if (const auto* mechanism = read.option("authMechanism")) {
    aws = equals_ascii_nocase(codec::percent_decode(mechanism->raw_value), "MONGODB-AWS");
  }
  if (aws && read.has_userinfo()) {
    // The AWS SDK reads the access key and its secret from the environment.
    launch.environment.emplace_back("AWS_ACCESS_KEY_ID", percent_decode_password(read.user()));
    if (launch.password) {
      launch.environment.emplace_back("AWS_SECRET_ACCESS_KEY", std::move(*launch.password));
      launch.password.reset();
    }
  }
  for (std::size_t i = 0; i < read.options().size(); ++i) {
    if (!edits.kept(i)) continue;
    const std::string name = mongo::folded_option_name(read.options()[i].name);
    for (auto word : kSecretWords) {
      if (name.find(word) != std::string::npos) {
        return fail(AppError("shell.secretOption").with_param("option", std::string(read.options()[i].raw_name)));
      }
    }
  }

  std::string out(uri.substr(0, read.userinfo_begin()));
  if (read.has_userinfo() && !aws) {
    out += read.user();
    out += '@';
  }
  if (!edits.changed()) {
    out += uri.substr(read.host_list_begin());
    return out;
  }
  out += uri.substr(read.host_list_begin(), read.query_begin() - 1 - read.host_list_begin());
  if (std::string query = edits.query(); !query.empty()) {
    out += '?';
    out += query;
  }
  return out;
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

Result<MongoshLaunch> mongosh_launch_args(std::string_view uri, const std::optional<std::string>& db) {
  MongoshLaunch launch;
  std::string base = TRY(take_secrets(uri, launch));
  launch.uri = (db && !db->empty()) ? with_database(base, *db) : base;
  return launch;
}

}  // namespace mg::terminal
