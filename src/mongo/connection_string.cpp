#include "mongo/connection_string.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/codec.hpp"

namespace mg::mongo {
namespace {

constexpr std::string_view kSchemeSeparator = "://";
// U+212A KELVIN SIGN in UTF-8: a JavaScript driver lowers it to "k".
constexpr std::string_view kKelvin = "\xE2\x84\xAA";

}  // namespace

std::string folded_option_name(std::string_view decoded_name) {
  std::string out;
  out.reserve(decoded_name.size());
  for (std::size_t i = 0; i < decoded_name.size(); ++i) {
    if (decoded_name.substr(i, kKelvin.size()) == kKelvin) {
      out.push_back('k');
      i += kKelvin.size() - 1;
      continue;
    }
    out.push_back(ascii_lower(decoded_name[i]));
  }
  return out;
}

bool ConnectionOption::named(std::string_view wanted) const {
  return folded_option_name(name) == folded_option_name(wanted);
}

ConnectionString::ConnectionString(std::string_view text) : text_(text) {
  constexpr auto kNpos = std::string_view::npos;
  scheme_end_ = text.find(kSchemeSeparator);
  authority_begin_ = has_scheme() ? scheme_end_ + kSchemeSeparator.size() : 0;
  // The user information and the hosts end at the first "/" (or at a second
  // "://", which no host holds).
  std::size_t slash = text.find('/', authority_begin_);
  if (has_scheme()) slash = std::min(slash, text.find(kSchemeSeparator, authority_begin_));
  const std::size_t authority_end = slash == kNpos ? text.size() : slash;
  const std::size_t last_at = text.substr(authority_begin_, authority_end - authority_begin_).rfind('@');
  hosts_begin_ = last_at == kNpos ? authority_begin_ : authority_begin_ + last_at + 1;
  // Only a string with a scheme has user information: a bare text is
  // passed on as it stands.
  if (has_scheme() && last_at != kNpos) at_ = authority_begin_ + last_at;
  hosts_end_ = authority_end;
  if (slash != kNpos && text[slash] == '/') {
    path_begin_ = slash + 1;
    if (auto q = text.find('?', path_begin_); q != kNpos) query_begin_ = q + 1;
  } else if (auto q = text.substr(hosts_begin_, authority_end - hosts_begin_).find('?'); q != kNpos) {
    // Without a "/" the options start at the first "?" after the hosts.
    hosts_end_ = hosts_begin_ + q;
    query_begin_ = hosts_end_ + 1;
  }
  if (!has_scheme() || !has_query()) return;
  std::size_t begin = query_begin_;
  while (true) {
    const std::size_t amp = text.find('&', begin);
    const std::size_t end = amp == kNpos ? text.size() : amp;
    ConnectionOption option;
    option.begin = begin;
    option.piece = text.substr(begin, end - begin);
    const std::size_t eq = option.piece.find('=');
    option.raw_name = option.piece.substr(0, eq);
    if (eq != kNpos) option.raw_value = option.piece.substr(eq + 1);
    option.name = codec::percent_decode(option.raw_name);
    options_.push_back(std::move(option));
    if (amp == kNpos) break;
    begin = amp + 1;
  }
}

bool ConnectionString::is_srv() const { return equals_ascii_nocase(scheme(), "mongodb+srv"); }

std::string_view ConnectionString::userinfo() const {
  if (!has_userinfo()) return {};
  return text_.substr(authority_begin_, at_ - authority_begin_);
}

std::string_view ConnectionString::user() const {
  std::string_view info = userinfo();
  return info.substr(0, info.find(':'));
}

std::optional<std::string_view> ConnectionString::password() const {
  std::string_view info = userinfo();
  const auto colon = info.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return info.substr(colon + 1);
}

std::vector<std::string> ConnectionString::hosts() const {
  std::vector<std::string> out;
  std::string_view list = host_list();
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (auto host = list.substr(0, comma); !host.empty()) out.push_back(codec::percent_decode(host));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::string_view ConnectionString::database() const {
  if (path_begin_ == std::string_view::npos) return {};
  const std::size_t end = has_query() ? query_begin_ - 1 : text_.size();
  return text_.substr(path_begin_, end - path_begin_);
}

const ConnectionOption* ConnectionString::option(std::string_view name) const {
  const ConnectionOption* found = nullptr;
  for (const auto& option : options_) {
    if (option.named(name)) found = &option;
  }
  return found;
}

std::optional<std::string> ConnectionString::unclear_userinfo() const {
  if (!has_scheme() || has_userinfo() || path_begin_ == std::string_view::npos) return std::nullopt;
  // No user information before the first "/", yet an "@" after it where no
  // connection string holds one: in the database name, or in an option's
  // name (pieces split at ";" too, which older strings used between
  // options). Most likely a password holding "/", which would stay in the
  // string where no rule could find it.
  bool misplaced = database().find('@') != std::string_view::npos;
  for (const auto& option : options_) {
    std::string_view pieces = option.piece;
    while (!misplaced && !pieces.empty()) {
      const auto end = pieces.find(';');
      std::string_view piece = pieces.substr(0, end);
      misplaced = piece.substr(0, piece.find('=')).find('@') != std::string_view::npos;
      pieces = end == std::string_view::npos ? std::string_view() : pieces.substr(end + 1);
    }
  }
  if (!misplaced) return std::nullopt;
  return "the connection string has an \"@\" after its first \"/\": percent-encode the characters / ? # @ : of a "
         "user name or password (for example \"/\" as %2F, \"@\" as %40)";
}

}  // namespace mg::mongo
