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
  launch.uri = (db && !db->empty()) ? with_database(base, *db) : base;
  if (raw_password) {
    launch.password = percent_decode_password(*raw_password);
    secure_zero(raw_password->data(), raw_password->capacity());
  }
  return launch;
}

}  // namespace mg::terminal
