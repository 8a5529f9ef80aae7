#pragma once
// The scanner under the slow-query log reader: walks the JSON text of one
// log line without building a tree for what it passes over, builds one only
// where asked (read_value, read_object), and hands an object's members to the
// caller as views into the line.
//
// The line is outside input: every read ends with false on malformed text or
// on nesting deeper than kMaxLogLineDepth, never with an exception. The
// line's encoding is checked before it is scanned (mg::is_valid_utf8).
//
// Thread-safety: one reader per thread; it only reads the line.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

#include "monitor/slow_log_record.hpp"  // kMaxLogLineDepth

namespace mg::monitor {

class LogLineReader {
 public:
  explicit LogLineReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Where the reader is, to read a value again from there.
  const char* position() const { return p_; }
  void rewind(const char* at) { p_ = at; }
  // The bytes left to read.
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  bool at_end() const { return p_ == end_; }
  // The byte at the reader; only after skip_ws() gave true.
  char peek() const { return *p_; }

  // Passes over white space; false at the end of the line.
  bool skip_ws() {
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
    return p_ != end_;
  }

  // An object's members, each handed to on_member(raw key, escaped) with the
  // reader at its value; on_member reads or skips the value and says whether
  // to go on. `raw` is the text between the key's quotes.
  template <class Fn>
  bool read_raw_members(Fn&& on_member) {
    if (!skip_ws() || *p_ != '{') return false;
    ++p_;
    if (!skip_ws()) return false;
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      std::string_view raw;
      bool escaped = false;
      if (!skip_ws() || !scan_string(raw, escaped) || !skip_ws() || *p_ != ':') return false;
      ++p_;
      if (!on_member(raw, escaped)) return false;
      if (!skip_ws()) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  // The same, each key handed over as its text.
  template <class Fn>
  bool read_members(Fn&& on_member) {
    std::string key;
    return read_raw_members([&](std::string_view raw, bool escaped) {
      if (!escaped) return on_member(raw);
      if (!unescape(raw, key)) return false;
      return on_member(std::string_view(key));
    });
  }

  // An array's elements, the reader at '['; `on_element` reads one element.
  template <class Fn>
  bool read_elements(Fn&& on_element) {
    if (!skip_ws() || *p_ != '[') return false;
    ++p_;
    if (!skip_ws()) return false;
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!on_element() || !skip_ws()) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // The raw text between a string's quotes, the reader at the opening
  // quote; `escaped` tells whether it holds a backslash.
  bool scan_string(std::string_view& raw, bool& escaped) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    escaped = false;
    while (p_ != end_) {
      // Eight bytes at a time up to the first quote, backslash or control
      // byte (the lowest flagged byte of each test is exact).
      if (std::endian::native == std::endian::little && end_ - p_ >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p_, 8);
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
        const std::uint64_t flagged =
            below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1) | below(word, 0x20);
        if (flagged == 0) {
          p_ += 8;
          continue;
        }
        p_ += std::countr_zero(flagged) / 8;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return false;
      }
      ++p_;
    }
    return false;
  }

  // The text of a string whose raw form holds escapes.
  static bool unescape(std::string_view raw, std::string& out);

  bool read_string(std::string& out);
  // A text member's value; another kind of value is passed over and gives
  // an empty text (or none).
  bool read_text_or_skip(std::string& out);
  bool read_optional_text(std::optional<std::string>& out);
  // A number member's value; another kind gives none.
  bool read_number_or_skip(std::optional<double>& out);
  // A boolean member's value; another kind leaves `out` as it is.
  bool read_bool_or_skip(bool& out);

  // The word at the reader, passed over; false when another text is there.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A number as the JSON grammar writes it: an integer that fits stays an
  // integer, anything else is a finite double.
  bool read_number(mg::Json& out);

  // An object built as a tree, without the members whose key `leave_out`
  // names; it keeps the last of repeated keys at the place of the first.
  template <class LeaveOut>
  bool read_object(mg::Json& out, std::size_t depth, LeaveOut&& leave_out) {
    std::vector<std::pair<std::string, mg::Json>> members;
    const bool read = read_members([&](std::string_view k) {
      if (leave_out(k)) return skip_value(depth + 1);
      mg::Json value;
      if (!read_value(value, depth + 1)) return false;
      members.emplace_back(std::string(k), std::move(value));
      return true;
    });
    if (!read) return false;
    out = mg::Json::object();
    auto& object = out.get_ref<mg::Json::object_t&>();
    object.reserve(members.size());
    for (auto& member : members) object[std::move(member.first)] = std::move(member.second);
    return true;
  }

  // One value built as a tree.
  bool read_value(mg::Json& out, std::size_t depth);

  // One value passed over, its form checked but nothing kept.
  bool skip_value(std::size_t depth);

 private:
  const char* p_;
  const char* end_;
};

}  // namespace mg::monitor
