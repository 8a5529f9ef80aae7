// Date texts of Date('…') and ISODate('…'), also used for date cells of CSV
// imports.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/civil_date.hpp"
#include "core/echo_text.hpp"
#include "query/parser_internal.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

// A left-to-right reader over the ASCII text of one date form.
class Scanner {
 public:
  // Views the caller's text without copying it, so that text must outlive the scanner.
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Returns the character it took, so that a caller can tell which one of the set matched, as the
  // offset's sign needs.
  std::optional<char> eat_any(std::string_view set) {
    if (i_ < s_.size() && set.find(s_[i_]) != std::string_view::npos) return s_[i_++];
    return std::nullopt;
  }
  // Exactly `n` digits.
  std::optional<unsigned> digits(std::size_t n) {
    // The position never passes the end, so the subtraction cannot wrap, and a text that is too
    // short fails before a byte is read.
    if (s_.size() - i_ < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Moves only after all the digits have matched; a failed call leaves the position where it
    // was.
    i_ += n;
    return v;
  }
  // "." and one or more digits; the milliseconds they hold, rounded down.
  std::optional<unsigned> fraction_ms() {
    // A missing fraction is zero milliseconds, while a point with no digit after it fails below.
    if (!eat('.')) return 0u;
    unsigned ms = 0;
    std::size_t count = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      // Digits after the third are consumed but dropped, which rounds down: ".1239" gives 123.
      if (count < 3) ms = ms * 10 + static_cast<unsigned>(s_[i_] - '0');
      ++count;
      ++i_;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to milliseconds: ".5" holds 5 after one digit, then becomes 50
    // and 500.
    for (std::size_t k = count; k < 3; ++k) ms *= 10;
    return ms;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The defaults make a form without a time mean midnight. The readers store digits unchecked;
// to_millis does the range checks.
struct DateTimeParts {
  std::int64_t year = 0;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
};

// Local time minus its offset gives UTC: 02:00 at +02:00 has an offset of 120 minutes and becomes
// 00:00.
std::optional<std::int64_t> to_millis(const DateTimeParts& p, std::int64_t offset_minutes) {
  // The month is checked first, so days_in_month is asked only about months 1 to 12.
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > days_in_month(p.year, p.month)) return std::nullopt;
  // Second 60 is refused, so a leap second does not read as a date.
  if (p.hour > 23 || p.minute > 59 || p.second > 59) return std::nullopt;
  std::int64_t days = days_from_civil(p.year, p.month, p.day);
  std::int64_t seconds = days * 86400 + static_cast<std::int64_t>(p.hour) * 3600 +
                         static_cast<std::int64_t>(p.minute) * 60 + p.second - offset_minutes * 60;
  // The milliseconds are added even before 1970: 1969-12-31T23:59:59.5Z is -1 second, then -1000 +
  // 500 = -500.
  return seconds * 1000 + p.ms;
}

// "YYYY-MM-DD"; true when it matched.
bool read_date(Scanner& s, DateTimeParts& p) {
  auto y = s.digits(4);
  if (!y || !s.eat('-')) return false;
  auto m = s.digits(2);
  if (!m || !s.eat('-')) return false;
  auto d = s.digits(2);
  if (!d) return false;
  // The parts are written only once the whole date has matched.
  p.year = *y;
  p.month = *m;
  p.day = *d;
  return true;
}

// "HH:MM" and, when `with_seconds`, ":SS" with an optional fraction.
bool read_time(Scanner& s, DateTimeParts& p, bool with_seconds) {
  auto h = s.digits(2);
  if (!h || !s.eat(':')) return false;
  auto mi = s.digits(2);
  if (!mi) return false;
  p.hour = *h;
  p.minute = *mi;
  // Stops after the minutes; any seconds that follow are left over and make the caller's done()
  // check fail.
  if (!with_seconds) return true;
  if (!s.eat(':')) return false;
  auto sec = s.digits(2);
  if (!sec) return false;
  auto ms = s.fraction_ms();
  if (!ms) return false;
  p.second = *sec;
  p.ms = *ms;
  return true;
}

// An offset or "Z" is required here; a text without one gives none and is left to utc_form.
std::optional<std::int64_t> rfc3339(std::string_view text) {
  Scanner s(text);
  DateTimeParts p;
  if (!read_date(s, p) || !s.eat_any("Tt ") || !read_time(s, p, true)) return std::nullopt;
  std::int64_t offset = 0;
  if (!s.eat_any("Zz")) {
    auto sign = s.eat_any("+-");
    if (!sign) return std::nullopt;
    auto oh = s.digits(2);
    if (!oh || !s.eat(':')) return std::nullopt;
    auto om = s.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The cast to a signed type comes before the sign is applied, as the digits are unsigned:
    // "-05:30" gives 330 * -1 = -330.
    offset = static_cast<std::int64_t>(*oh * 60 + *om) * (*sign == '-' ? -1 : 1);
  }
  if (!s.done()) return std::nullopt;
  return to_millis(p, offset);
}

// `separator` and `seconds` matter only when `time` is set. The whole text must be used up.
std::optional<std::int64_t> utc_form(std::string_view text, char separator, bool time, bool seconds) {
  Scanner s(text);
  DateTimeParts p;
  if (!read_date(s, p)) return std::nullopt;
  if (time && (!s.eat(separator) || !read_time(s, p, seconds))) return std::nullopt;
  if (!s.done()) return std::nullopt;
  return to_millis(p, 0);
}

}  // namespace

std::optional<std::int64_t> detail::parse_rfc3339(std::string_view text) { return rfc3339(text); }

Result<std::int64_t> parse_shell_date(std::string_view input) {
  std::string_view t = text::trim_blanks(input);
  // Each form must match the whole text, so a longer text is never cut down to a shorter form. An
  // impossible day such as 2024-02-30 fails in to_millis under every form and ends as
  // "parse.badDate".
  if (auto v = rfc3339(t)) return *v;
  if (auto v = utc_form(t, 'T', true, true)) return *v;
  if (auto v = utc_form(t, ' ', true, true)) return *v;
  if (auto v = utc_form(t, 'T', true, false)) return *v;
  if (auto v = utc_form(t, 'T', false, false)) return *v;
  return fail(AppError("parse.badDate").with_param("value", plain_echo(t)));
}

}  // namespace mg::query
