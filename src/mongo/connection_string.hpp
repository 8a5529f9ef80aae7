#pragma once
// One reading of a MongoDB connection string, shared by every part of the
// program that looks into one: the saved form without its password, the
// host shown on an approval card, the display name, and the argument and
// environment handed to mongosh.
//
// The string is read as the driver reads it where the two could differ:
// the user information and the hosts end at the first "/" after "://" (a
// "?" or "#" before the last "@" belongs to a password, and such a string
// connects), and without a "/" the options start at the first "?" after the
// hosts. The user information ends at the last "@" of that part, so that a
// password holding an unencoded "@" is cut out whole and never shown as a
// host. Options are split at "&"; their names are compared as the drivers
// compare them: percent-decoded, letter case aside. Where an option is given
// twice, the last one is the one in force.
//
// Nothing is decoded or copied that is not asked for: a password or an
// option's value is handed out as the text that stands in the string.
//
// Pure; any thread. The text must outlive the reading.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mg::mongo {

// One "&"-separated piece of the options, empty pieces included.
struct ConnectionOption {
  std::size_t begin = 0;       // byte position of the piece in the string
  std::string_view piece;      // the piece as written
  std::string_view raw_name;   // before its first "="; the whole piece without one
  std::string_view raw_value;  // after its first "="; empty without one
  std::string name;            // raw_name percent-decoded

  // Whether the option is `wanted`: percent-decoded, letter case aside
  // (the Kelvin sign counts as "k", as a JavaScript driver lowers it).
  bool named(std::string_view wanted) const;
};

class ConnectionString {
 public:
  explicit ConnectionString(std::string_view text);

  std::string_view text() const { return text_; }

  // A string without "://" holds no user information and no options; its
  // host part is the text after its last "@" up to the first "/" or "?".
  bool has_scheme() const { return scheme_end_ != std::string_view::npos; }
  std::string_view scheme() const { return has_scheme() ? text_.substr(0, scheme_end_) : std::string_view(); }
  // "mongodb+srv", letter case aside: the host names a DNS seed list.
  bool is_srv() const;

  // The user information: from right after "://" up to (not including) the
  // last "@" before the end of the host list. Present and empty for "://@h".
  bool has_userinfo() const { return at_ != std::string_view::npos; }
  std::size_t userinfo_begin() const { return authority_begin_; }
  std::size_t userinfo_end() const { return at_; }
  std::string_view userinfo() const;
  // The user: the user information up to its first ":".
  std::string_view user() const;
  // The password as written: after the first ":" of the user information;
  // none without one (present and empty for "u:@h").
  std::optional<std::string_view> password() const;

  // The host list as written ("h1:1,h2:2", "[::1]:27017", a seed name),
  // from right after the user information's "@" (or the "://").
  std::string_view host_list() const { return text_.substr(hosts_begin_, hosts_end_ - hosts_begin_); }
  std::size_t host_list_begin() const { return hosts_begin_; }
  // Where the host list ends: at the "/" of the path, the "?" of the options
  // or the end of the string.
  std::size_t host_list_end() const { return hosts_end_; }
  // Each host of the list, percent-decoded (a socket path reads as one).
  std::vector<std::string> hosts() const;

  // The database as written between the "/" and the "?" (may be empty).
  std::string_view database() const;
  // Whether a "?" opens options, and the options in their order.
  bool has_query() const { return query_begin_ != std::string_view::npos; }
  // Position of the first byte after the "?"; npos without one.
  std::size_t query_begin() const { return query_begin_; }
  const std::vector<ConnectionOption>& options() const { return options_; }
  // The option in force for `name` (the last one so named), or null.
  const ConnectionOption* option(std::string_view name) const;

  // Why a password could be misread, or none: no user information before
  // the first "/" yet an "@" after it in the database or an option's name
  // (a password holding "/"). An "@" in an option's value is the option's.
  std::optional<std::string> unclear_userinfo() const;

 private:
  std::string_view text_;
  std::size_t scheme_end_ = std::string_view::npos;  // position of "://"
  std::size_t authority_begin_ = 0;
  std::size_t at_ = std::string_view::npos;
  std::size_t hosts_begin_ = 0;
  std::size_t hosts_end_ = 0;
  std::size_t path_begin_ = std::string_view::npos;  // after the "/"
  std::size_t query_begin_ = std::string_view::npos;
  std::vector<ConnectionOption> options_;
};

// The name as drivers compare option names: ASCII letters lowered, the
// Kelvin sign (U+212A) read as "k".
std::string folded_option_name(std::string_view decoded_name);

}  // namespace mg::mongo
