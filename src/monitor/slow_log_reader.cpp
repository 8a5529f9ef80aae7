/*
 * Reads one JSON value at a time through the single cursor p_, which each method leaves just past
 * what it consumed. The read_..._or_skip methods look at the first byte and either take the kind
 * they want or hand the value to skip_value. read_value and skip_value recurse through the
 * header's member and element loops with a growing depth. After a false the cursor may stand
 * mid-value, so the caller has to stop or rewind.
 */
#include "monitor/slow_log_reader.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "bson/json_members.hpp"

namespace mg::monitor {

using Json = mg::Json;

// Puts the quotes back around the raw text and lets the JSON parser decode it, so raw a\nb becomes
// an a, a line feed and a b. A bad escape makes the parse fail and leaves `out` untouched.
bool LogLineReader::unescape(std::string_view raw, std::string& out) {
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted.push_back('"');
  quoted.append(raw);
  quoted.push_back('"');
  auto text = bson::parse_json_text(quoted, bson::JsonParseLimits{1, nullptr});
  if (!text || !text->is_string()) return false;
  out = std::move(text->get_ref<std::string&>());
  return true;
}

bool LogLineReader::read_string(std::string& out) {
  std::string_view raw;
  bool escaped = false;
  if (!scan_string(raw, escaped)) return false;
  if (!escaped) {
    out.assign(raw);
    return true;
  }
  return unescape(raw, out);
}

bool LogLineReader::read_text_or_skip(std::string& out) {
  skip_ws();
  if (p_ != end_ && *p_ == '"') return read_string(out);
  out.clear();
  // The value of a member of the line's outer object sits at depth 2, so its own nesting counts
  // from there.
  return skip_value(2);
}

bool LogLineReader::read_optional_text(std::optional<std::string>& out) {
  skip_ws();
  if (p_ != end_ && *p_ == '"') {
    std::string text;
    if (!read_string(text)) return false;
    out = std::move(text);
    return true;
  }
  out.reset();
  return skip_value(2);
}

bool LogLineReader::read_number_or_skip(std::optional<double>& out) {
  skip_ws();
  out.reset();
  // Only a minus or a digit goes on to read_number, which reads *p_ without checking for the end.
  if (p_ == end_ || (*p_ != '-' && (*p_ < '0' || *p_ > '9'))) return skip_value(2);
  Json number;
  if (!read_number(number)) return false;
  out = number.get<double>();
  return true;
}

bool LogLineReader::read_bool_or_skip(bool& out) {
  skip_ws();
  if (literal("true")) {
    out = true;
    return true;
  }
  if (literal("false")) {
    out = false;
    return true;
  }
  return skip_value(2);
}

// The grammar is walked by hand first because std::from_chars is looser: it would take 007. Here
// the walk stops after the first 0 and the caller meets the next digit where a comma or bracket
// belongs.
bool LogLineReader::read_number(Json& out) {
  const char* start = p_;
  bool integral = true;
  if (*p_ == '-') ++p_;
  if (p_ == end_) return false;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    return false;
  }
  if (p_ != end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (integral) {
    // 18446744073709551615 still fits the unsigned form; one more overflows and falls through to
    // the double below.
    if (*start == '-') {
      std::int64_t v = 0;
      if (std::from_chars(start, p_, v).ec == std::errc()) {
        out = v;
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(start, p_, v).ec == std::errc()) {
        out = v;
        return true;
      }
    }
  }
  double v = 0;
  // A number such as 1e400 fails the read instead of becoming infinity.
  if (std::from_chars(start, p_, v).ec != std::errc() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool LogLineReader::read_value(Json& out, std::size_t depth) {
  if (depth > kMaxLogLineDepth || !skip_ws()) return false;
  switch (*p_) {
    case '{':
      return read_object(out, depth, [](std::string_view) { return false; });
    case '[': {
      out = Json::array();
      auto& array = out.get_ref<Json::array_t&>();
      // Each element is built in place inside the array, and its reference is used up before the
      // next emplace_back can move the storage.
      return read_elements([&] { return read_value(array.emplace_back(), depth + 1); });
    }
    case '"': {
      std::string text;
      if (!read_string(text)) return false;
      out = std::move(text);
      return true;
    }
    case 't':
      out = true;
      return literal("true");
    case 'f':
      out = false;
      return literal("false");
    case 'n':
      out = nullptr;
      return literal("null");
    default:
      return read_number(out);
  }
}

bool LogLineReader::skip_value(std::size_t depth) {
  if (depth > kMaxLogLineDepth || !skip_ws()) return false;
  switch (*p_) {
    case '{':
      return read_members([&](std::string_view) { return skip_value(depth + 1); });
    case '[':
      return read_elements([&] { return skip_value(depth + 1); });
    case '"': {
      std::string_view raw;
      bool escaped = false;
      return scan_string(raw, escaped);
    }
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default: {
      // The number is parsed in full though it is dropped, so a skipped member obeys the same
      // number rules as a kept one.
      Json number;
      return read_number(number);
    }
  }
}

}  // namespace mg::monitor
