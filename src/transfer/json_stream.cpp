/*
 * Recursive-descent JSON parsing over a file read in blocks, with one byte of lookahead. Grammar
 * methods look at a byte with peek() and consume it with take(), which alone moves the line and
 * column that syntax() puts into errors. Parsing goes through parse_value(), which picks a method
 * by the first byte and calls itself for members and elements; a null target checks the text
 * without building a value. Callers loop on next_value(), or call begin_array() once and then loop
 * on next_element(), until they get an empty optional.
 */
#include "transfer/json_stream.hpp"

#include <cerrno>
#include <cstdlib>

#include "core/codec.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "query/text.hpp"

namespace mg::transfer {
namespace {

using Json = mg::Json;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string describe_byte(int c) {
  if (c < 0) return "end of input";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  return "byte " + std::to_string(c);
}

}  // namespace

// Only the pointer to the token is kept, so a token that is given must outlive the reader.
JsonStream::JsonStream(FileReader reader, const CancelToken* cancel) : reader_(std::move(reader)), cancel_(cancel) {}

// The next byte as 0 to 255, or -1 at the end, without consuming it. The buffer is refilled only
// once it is used up, so a value may span any number of blocks. At the end the buffer is empty and
// eof_ is set, so further calls give -1 without reading again.
Result<int> JsonStream::peek() {
  if (pos_ == buffer_.size()) {
    if (eof_) return -1;
    buffer_.resize(8192);
    std::size_t n = TRY(reader_.read(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    buffer_.resize(n);
    pos_ = 0;
    if (n == 0) {
      eof_ = true;
      return -1;
    }
  }
  // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like the -1 of
  // the end.
  return static_cast<unsigned char>(buffer_[pos_]);
}

// At the end of input it returns -1 and moves nothing, so callers may take first and test
// afterwards.
Result<int> JsonStream::take() {
  int c = TRY(peek());
  if (c < 0) return c;
  ++pos_;
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  return c;
}

Result<int> JsonStream::skip_blanks() {
  for (;;) {
    int c = TRY(peek());
    if (!is_blank(c)) return c;
    TRY(take());
  }
}

Result<int> JsonStream::skip_leading() {
  for (;;) {
    int c = TRY(peek());
    if (!is_blank(c) && c != 0xEF && c != 0xBB && c != 0xBF) {
      line_ = 1;
      column_ = 1;
      return c;
    }
    if (c == '\n') ++leading_lines_;
    ++pos_;
  }
}

AppError JsonStream::syntax(const std::string& what) const {
  return json_error(what + " at line " + std::to_string(line_) + " column " + std::to_string(column_));
}

Status JsonStream::parse_literal(const char* word, Json value, Json* out) {
  for (const char* p = word; *p != '\0'; ++p) {
    int c = TRY(peek());
    if (c != static_cast<unsigned char>(*p)) return fail(syntax("invalid literal, found " + describe_byte(c)));
    TRY(take());
  }
  if (out != nullptr) *out = std::move(value);
  return {};
}

Status JsonStream::parse_number(Json* out) {
  std::string text;
  bool is_float = false;
  auto digits = [&]() -> Result<std::size_t> {
    std::size_t n = 0;
    for (;;) {
      int c = TRY(peek());
      if (c < '0' || c > '9') return n;
      text.push_back(static_cast<char>(TRY(take())));
      ++n;
      // The limit covers the whole text, sign and fraction included, since the integer, fraction
      // and exponent digits share this lambda.
      if (text.size() > 4096) return fail(syntax("number too long"));
    }
  };
  if (TRY(peek()) == '-') text.push_back(static_cast<char>(TRY(take())));
  int first = TRY(peek());
  // A leading zero stands alone: in [01] the number ends after the 0, and the 1 is refused where a
  // comma or bracket must follow.
  if (first == '0') {
    text.push_back(static_cast<char>(TRY(take())));
  } else if (TRY(digits()) == 0) {
    return fail(syntax("invalid number, found " + describe_byte(first)));
  }
  if (TRY(peek()) == '.') {
    is_float = true;
    text.push_back(static_cast<char>(TRY(take())));
    if (TRY(digits()) == 0) return fail(syntax("invalid number: digit expected after '.'"));
  }
  int e = TRY(peek());
  if (e == 'e' || e == 'E') {
    is_float = true;
    text.push_back(static_cast<char>(TRY(take())));
    int sign = TRY(peek());
    if (sign == '+' || sign == '-') text.push_back(static_cast<char>(TRY(take())));
    if (TRY(digits()) == 0) return fail(syntax("invalid number: digit expected in exponent"));
  }
  // When only checking, the grammar is enough and nothing is converted.
  if (out == nullptr) return {};
  if (!is_float) {
    if (text[0] == '-') {
      if (auto n = query::text::read_int64(text)) {
        *out = *n;
        return {};
      }
    } else {
      // strtoull reports overflow only through errno, which it leaves alone on success, so it is
      // cleared first. 18446744073709551615 still fits and stays an integer; 18446744073709551616
      // sets errno and falls through to the double below. Negative texts never come here, because
      // strtoull would accept the minus and wrap the value.
      errno = 0;
      char* end = nullptr;
      unsigned long long u = std::strtoull(text.c_str(), &end, 10);
      if (errno == 0 && end == text.c_str() + text.size()) {
        *out = static_cast<std::uint64_t>(u);
        return {};
      }
    }
  }
  auto d = query::text::read_decimal_double(text);
  if (!d) return fail(syntax("invalid number"));
  *out = *d;
  return {};
}

// The caller must have peeked the opening quote, which is dropped unseen. The text is gathered
// even when out is null, because its size and UTF-8 are checked either way.
Status JsonStream::parse_string(std::string* out) {
  TRY(take());  // the opening quote
  std::string s;
  for (;;) {
    int c = TRY(take());
    // Tested before the control characters, as -1 is also below 0x20.
    if (c < 0) return fail(syntax("unterminated string"));
    if (c == '"') break;
    if (c < 0x20) return fail(syntax("control character in string"));
    if (c == '\\') {
      int e = TRY(take());
      switch (e) {
        case '"':
        case '\\':
        case '/':
          s.push_back(static_cast<char>(e));
          break;
        case 'b':
          s.push_back('\b');
          break;
        case 'f':
          s.push_back('\f');
          break;
        case 'n':
          s.push_back('\n');
          break;
        case 'r':
          s.push_back('\r');
          break;
        case 't':
          s.push_back('\t');
          break;
        case 'u': {
          auto read4 = [&]() -> Result<std::uint32_t> {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
              int h = codec::hex_value(static_cast<char32_t>(TRY(take())));
              if (h < 0) return fail(syntax("invalid \\u escape"));
              v = v * 16 + static_cast<std::uint32_t>(h);
            }
            return v;
          };
          std::uint32_t cp = TRY(read4());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (TRY(take()) != '\\' || TRY(take()) != 'u') return fail(syntax("unpaired surrogate"));
            std::uint32_t low = TRY(read4());
            if (low < 0xDC00 || low > 0xDFFF) return fail(syntax("unpaired surrogate"));
            // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail(syntax("unpaired surrogate"));
          }
          codec::append_utf8(s, cp);
          break;
        }
        default:
          return fail(syntax("invalid escape " + describe_byte(e)));
      }
    } else {
      s.push_back(static_cast<char>(c));
    }
    if (s.size() > kMaxText) return fail(syntax("string too long"));
  }
  // Checked on the whole text, since a multi-byte character arrives one byte at a time.
  if (!is_valid_utf8(s)) return fail(syntax("invalid UTF-8 in string"));
  if (out != nullptr) *out = std::move(s);
  return {};
}

Status JsonStream::parse_value(Json* out, int depth) {
  // The mask lets the token be asked once in 4096 values, nested ones included; values_ runs on
  // across calls.
  if (cancel_ != nullptr && (++values_ & 0xFFF) == 0 && cancel_->is_cancelled()) return fail(AppError("job.cancelled"));
  int c = TRY(skip_blanks());
  if (c < 0) return fail(syntax("unexpected end of input"));
  switch (c) {
    case '{':
    case '[': {
      // With the outermost value at depth 0, 400 nested containers pass and the 401st is refused
      // before it recurses.
      if (depth >= kMaxDepth) return fail(syntax("nesting too deep"));
      TRY(take());
      const bool object = c == '{';
      const int close = object ? int{'}'} : int{']'};
      if (out != nullptr) *out = object ? Json::object() : Json::array();
      int n = TRY(skip_blanks());
      if (n == close) {
        TRY(take());
        return {};
      }
      // An empty container has already returned, so each round needs a member or element. A
      // trailing comma therefore fails: the closing bracket is neither a member name nor the start
      // of a value.
      for (;;) {
        std::string key;
        if (object) {
          int q = TRY(skip_blanks());
          if (q != '"') return fail(syntax("expected a member name, found " + describe_byte(q)));
          TRY(parse_string(out != nullptr ? &key : nullptr));
          if (TRY(skip_blanks()) != ':') return fail(syntax("expected ':'"));
          TRY(take());
        }
        if (out != nullptr) {
          Json child;
          TRY(parse_value(&child, depth + 1));
          if (object) {
            (*out)[std::move(key)] = std::move(child);
          } else {
            out->push_back(std::move(child));
          }
        } else {
          TRY(parse_value(nullptr, depth + 1));
        }
        int sep = TRY(skip_blanks());
        TRY(take());
        if (sep == close) return {};
        if (sep != ',') {
          return fail(
              syntax(std::string("expected ',' or '") + static_cast<char>(close) + "', found " + describe_byte(sep)));
        }
      }
    }
    case '"': {
      if (out == nullptr) return parse_string(nullptr);
      std::string s;
      TRY(parse_string(&s));
      *out = std::move(s);
      return {};
    }
    case 't':
      return parse_literal("true", true, out);
    case 'f':
      return parse_literal("false", false, out);
    case 'n':
      return parse_literal("null", nullptr, out);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
      return fail(syntax("unexpected " + describe_byte(c)));
  }
}

Result<std::optional<Json>> JsonStream::next_value() {
  int c = TRY(skip_blanks());
  if (c < 0) return std::optional<Json>();
  // Noted after the blanks are skipped, so it is the line of the value's first byte, not of the
  // end of the previous value.
  value_line_ = line_;
  Json value;
  TRY(parse_value(&value, 0));
  return std::optional<Json>(std::move(value));
}

Status JsonStream::begin_array() {
  int c = TRY(skip_blanks());
  if (c != '[') return fail(syntax("expected '['"));
  TRY(take());
  first_element_ = true;
  array_done_ = false;
  return {};
}

Result<std::optional<Json>> JsonStream::next_element(bool build) {
  if (array_done_) return std::optional<Json>();
  int c = TRY(skip_blanks());
  if (first_element_ && c == ']') {
    TRY(take());
  } else {
    if (!first_element_) {
      if (c == ']') {
        TRY(take());
      } else if (c == ',') {
        TRY(take());
        // Marks that a comma was taken and an element must follow; peek() never returns -2.
        c = -2;
      } else {
        return fail(syntax("expected ',' or ']', found " + describe_byte(c)));
      }
    }
    if (first_element_ || c == -2) {
      first_element_ = false;
      Json value;
      // Starts at depth 1 because the enclosing array counts as one level.
      TRY(parse_value(build ? &value : nullptr, 1));
      // When only checking, this is still a filled optional around a default value, so that the
      // caller can tell an element from the end.
      return std::optional<Json>(std::move(value));
    }
  }
  array_done_ = true;
  int after = TRY(skip_blanks());
  if (after >= 0) return fail(syntax("trailing characters after the array"));
  return std::optional<Json>();
}

}  // namespace mg::transfer
