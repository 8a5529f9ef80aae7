// The value grammar of the shell syntax: blanks and comments, strings,
// numbers, regular-expression literals, arrays, objects and bare words.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "core/codec.hpp"
#include "core/echo_text.hpp"
#include "core/escape.hpp"
#include "core/name_table.hpp"
#include "query/parser_internal.hpp"
#include "query/text.hpp"

namespace mg::query::detail {

namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

using codec::hex_value;
using codec::is_hex_digit;

bool starts_identifier(char32_t c) { return c == '$' || c == '_' || text::is_alphabetic(c); }

// Picks the narrowest integer kind that holds the value: 2147483647 becomes an Int32, 2147483648
// an Int64.
Value integer_value(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
    return Value::int32(static_cast<std::int32_t>(v));
  }
  return Value::int64(v);
}

// Reads an optional sign and then one of three forms: Infinity, a hexadecimal integer or a decimal
// number. The decimal scan is loose on purpose of simplicity: it takes "1.2.3" as one token and
// leaves the verdict to the text::read functions.
Result<Value> parse_number(Cursor& cur) {
  const std::size_t start = cur.pos();
  bool negative = false;
  if (cur.peek() == '+' || cur.peek() == '-') {
    negative = cur.peek() == '-';
    cur.advance();
  }
  // Words without a sign go to parse_identifier_value instead, so this branch serves "-Infinity"
  // and "+Infinity"; "-NaN" is refused as a bad number.
  if (!cur.at_end() && starts_identifier(cur.peek())) {
    std::string_view word = read_identifier(cur);
    if (word == "Infinity") {
      return Value::dbl(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    return fail(cur.error_here("parse.badNumber").with_param("text", plain_echo(std::string(word))));
  }
  if (!cur.at_end() && cur.peek() == '0' && (cur.peek_at(1) == 'x' || cur.peek_at(1) == 'X')) {
    cur.advance(2);
    std::uint64_t value = 0;
    bool empty = true;
    bool too_big = false;
    while (!cur.at_end() && is_hex_digit(cur.peek())) {
      empty = false;
      if (!too_big) {
        value = value * 16 + static_cast<std::uint64_t>(hex_value(cur.peek()));
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) too_big = true;
      }
      cur.advance();
    }
    if (empty || too_big) return fail(cur.error_here("parse.badHex"));
    auto signed_value = static_cast<std::int64_t>(value);
    // The magnitude is at most 2^63 - 1 here, so negating it cannot overflow. "-0x10" gives the
    // Int32 -16.
    return integer_value(negative ? -signed_value : signed_value);
  }
  bool fraction = false;
  // A sign belongs to the number only straight after an exponent mark: "1e-5" is one token, while
  // "1-2" stops before the "-" and leaves it for the caller to refuse.
  while (!cur.at_end()) {
    char32_t c = cur.peek();
    if (is_ascii_digit(c)) {
      cur.advance();
    } else if (c == '.') {
      fraction = true;
      cur.advance();
    } else if (c == 'e' || c == 'E') {
      fraction = true;
      cur.advance();
      if (!cur.at_end() && (cur.peek() == '+' || cur.peek() == '-')) cur.advance();
    } else {
      break;
    }
  }
  // A leading plus is left out of the text to convert and a minus is kept: "+5" is converted as
  // "5", "-5" as it stands.
  std::size_t token_begin = start;
  if (cur.byte_at(start) == '+') ++token_begin;
  std::string token(cur.slice(token_begin, cur.pos()));
  // A point or an exponent rules out the integer kinds, so "5.0" stays a double. A whole number
  // that read_int64 refuses is tried as a double next.
  if (!fraction) {
    if (auto v = text::read_int64(token)) return integer_value(*v);
  }
  if (auto d = text::read_decimal_double(token)) return Value::dbl(*d);
  return fail(cur.error_here("parse.badNumber").with_param("text", plain_echo(token)));
}

// Copies the pattern as written, escapes included, up to the first "/" that is neither escaped nor
// inside a character class: /a\/b/ gives the pattern a\/b, and /[/]/ gives [/].
Result<Value> parse_regex_literal(Cursor& cur) {
  cur.advance();  // the opening "/"
  std::string pattern;
  bool in_class = false;
  for (;;) {
    if (cur.at_end()) return fail(cur.error_here("parse.regexNotClosed"));
    char32_t c = cur.peek();
    cur.advance();
    if (c == '\n') return fail(cur.error_here("parse.regexNotClosed"));
    // Escapes are handled before the class brackets, so that "\]" does not close a class and "\/"
    // does not end the pattern.
    if (c == '\\') {
      pattern.push_back('\\');
      // A backslash at the very end of the text goes back to the loop's first check, which reports
      // the literal as not closed.
      if (cur.at_end()) continue;
      text::append_utf8(pattern, cur.peek());
      cur.advance();
      continue;
    }
    if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      break;
    }
    text::append_utf8(pattern, c);
  }
  std::string flags;
  // The test against 0x80 must come first: std::isalpha is defined only for values that fit an
  // unsigned char, and EOF. Every ASCII letter is taken as a flag here, without a check of its
  // meaning.
  while (!cur.at_end() && cur.peek() < 0x80 && std::isalpha(static_cast<int>(cur.peek()))) {
    flags.push_back(static_cast<char>(cur.peek()));
    cur.advance();
  }
  return build_regex(std::move(pattern), flags);
}

Result<Value> parse_array(Cursor& cur) {
  Array items;
  TRY(parse_array_items(cur, [&items](Value&& item) -> Status {
    items.push_back(std::move(item));
    return {};
  }));
  return Value::array(std::move(items));
}

}  // namespace

// Reads an array with the cursor on its "[" and hands over each item as soon as it is read, so a
// caller need not hold the whole array. A failure from the callback ends the parse and is
// returned. A comma before the bracket is accepted: "[1,]" has one item, but "[,]" fails because a
// value must come before a comma.
Status parse_array_items(Cursor& cur, const std::function<Status(Value&&)>& each) {
  // Arrays and objects share this count. Each level of nesting is a further round of recursion
  // through parse_value_at, so the limit keeps deep input from exhausting the stack. The count
  // goes back down only on success.
  if (++cur.depth > kMaxDepth) return fail(cur.error_here("parse.tooDeep"));
  cur.advance();  // "["
  for (;;) {
    cur.skip_blanks();
    if (!cur.at_end() && cur.peek() == ']') {
      cur.advance();
      break;
    }
    Value item = TRY(parse_value_at(cur));
    TRY(each(std::move(item)));
    cur.skip_blanks();
    if (cur.at_end()) return fail(cur.error_here("parse.arrayNotClosed"));
    char32_t c = cur.peek();
    if (c == ',') {
      cur.advance();
      continue;
    }
    if (c == ']') {
      cur.advance();
      break;
    }
    return fail(cur.error_here("parse.expectedCommaOrBracket").with_param("found", char_text(c)));
  }
  --cur.depth;
  return {};
}

// Needs a cursor that is not at the end, which parse_object checks first. An unquoted key may
// contain dots, so a.b: 1 names the single key "a.b"; a quoted key takes the same escapes as a
// string value.
Result<std::string> parse_key(Cursor& cur) {
  char32_t c = cur.peek();
  if (c == '"' || c == '\'') return parse_string_literal(cur);
  if (!text::is_word_char(c)) {
    return fail(cur.error_here("parse.expectedField").with_param("found", char_text(c)));
  }
  const std::size_t start = cur.pos();
  cur.advance();
  while (!cur.at_end() && (cur.peek() == '.' || text::is_word_char(cur.peek()))) cur.advance();
  // Word characters are well-formed: the bytes are the key.
  return std::string(cur.slice(start, cur.pos()));
}

namespace {

// Objects with more members than this get a hash index for the duplicate
// check, so that a huge object is not quadratic to read.
constexpr std::size_t kIndexFrom = 16;

// The members an object still has, the cursor just after one of its
// values: the commas before the bracket that closes it, outside texts,
// comments, regular expressions and nested brackets, and no more than its
// text could hold. A hint for reserving room only: text that the parse goes
// on to refuse may make it wrong, never the result. `end` receives where
// the scan stopped. A stopped parse ends the scan within a stretch of text.
std::size_t members_after(const Cursor& cur, std::size_t& end) {
  constexpr std::size_t kStopCheckBytes = std::size_t{64} << 10;
  const std::size_t start = cur.pos();
  const std::size_t n = cur.size();
  std::size_t commas = 0;
  std::size_t depth = 0;
  std::size_t i = start;
  std::size_t next_check = start + kStopCheckBytes;
  auto skip_to = [&](char stop) {
    while (i < n && cur.byte_at(i) != stop) i += cur.byte_at(i) == '\\' ? 2 : 1;
    ++i;
  };
  // Only the nesting depth is tracked, not whether bracket kinds match, since a wrong count costs
  // no more than memory or a later move.
  while (i < n) {
    if (i >= next_check) {
      if (cur.stop_asked()) break;
      next_check = i + kStopCheckBytes;
    }
    // Bytes are enough here: the characters looked for are ASCII, and no byte of a longer UTF-8
    // sequence equals an ASCII one.
    const char c = cur.byte_at(i);
    if (c == '"' || c == '\'') {
      ++i;
      skip_to(c);
    } else if (c == '/' && i + 1 < n && cur.byte_at(i + 1) == '/') {
      while (i < n && cur.byte_at(i) != '\n') ++i;
    } else if (c == '/' && i + 1 < n && cur.byte_at(i + 1) == '*') {
      i += 2;
      while (i + 1 < n && !(cur.byte_at(i) == '*' && cur.byte_at(i + 1) == '/')) ++i;
      i += 2;
    } else if (c == '/') {
      // A regular expression; a "/" inside a character class does not end it.
      bool in_class = false;
      for (++i; i < n && cur.byte_at(i) != '\n'; ++i) {
        const char d = cur.byte_at(i);
        if (d == '\\') {
          ++i;
        } else if (d == '[') {
          in_class = true;
        } else if (d == ']') {
          in_class = false;
        } else if (d == '/' && !in_class) {
          break;
        }
      }
      ++i;
    } else if (c == '{' || c == '[' || c == '(') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']' || c == ')') {
      // A closing bracket at depth 0 is the object's own. With ", q:[1,2], r:3}" left to read, the
      // comma inside the array lies at depth 1, so two are counted.
      if (depth == 0) break;
      --depth;
      ++i;
    } else {
      if (c == ',' && depth == 0) ++commas;
      ++i;
    }
  }
  // An unclosed string or comment can carry i past the end, so it is clamped before it serves as a
  // length and as the caller's mark.
  end = std::min(i, n);
  // A member takes at least four bytes with its comma ("a:1,").
  return std::min(commas, (end - start) / 4 + 1);
}

// Reads an object with the cursor on its "{". A repeated key keeps its first place and takes the
// last value: {a:1, b:2, a:3} gives {a:3, b:2}. Small objects check for repeats by searching the
// document, larger ones through the index. A comma before the closing brace is accepted.
Result<Value> parse_object(Cursor& cur) {
  if (++cur.depth > kMaxDepth) return fail(cur.error_here("parse.tooDeep"));
  const std::size_t start = cur.pos();
  cur.advance();  // "{"
  Document doc;
  doc.reserve(4);
  NamePositions index;
  // The index stores positions, not names, and looks names up through this function; capturing the
  // document by reference keeps that right when its storage moves.
  const auto name_at = [&doc](std::size_t i) -> const std::string& { return doc[i].first; };
  for (;;) {
    cur.skip_blanks();
    if (!cur.at_end() && cur.peek() == '}') {
      cur.advance();
      break;
    }
    if (cur.at_end()) return fail(cur.error_here("parse.expectedFieldEnd"));
    std::string key = TRY(parse_key(cur));
    TRY(expect_char(cur, ':'));
    Value value = TRY(parse_value_at(cur));
    if (doc.size() < kIndexFrom) {
      // The search must precede doc.set, which would make any key look repeated and also moves the
      // key away. Only the first repeated key is recorded.
      if (cur.note_repeats && !cur.repeated_key && doc.find(key) != nullptr) cur.repeated_key = key;
      doc.set(std::move(key), std::move(value));
      // Reached once at most: only sizes below the threshold enter this branch, and the size never
      // falls. The index must receive all the members so far, or later repeats of them would be
      // appended as new.
      if (doc.size() == kIndexFrom) {
        // Room for the members still to come, counted ahead, so that a
        // large object is not moved again and again as it grows; an object
        // inside one already counted grows as it goes, so that no text is
        // scanned twice.
        if (start >= cur.counted_to) {
          const std::size_t more = members_after(cur, cur.counted_to);
          doc.reserve(doc.size() + more);
          index.reserve(doc.size() + more);
        }
        for (std::size_t i = 0; i < doc.size(); ++i) index.insert(doc[i].first, i);
      }
    } else if (const std::size_t at = index.find_or_add(key, doc.size(), name_at); at != doc.size()) {
      if (cur.note_repeats && !cur.repeated_key) cur.repeated_key = key;
      doc[at].second = std::move(value);
    } else {
      // The index has already given this key the position doc.size(), so the append has to follow
      // directly to make that position true.
      doc.append(std::move(key), std::move(value));
    }
    cur.skip_blanks();
    if (cur.at_end()) return fail(cur.error_here("parse.objectNotClosed"));
    char32_t c = cur.peek();
    if (c == ',') {
      cur.advance();
      continue;
    }
    if (c == '}') {
      cur.advance();
      break;
    }
    return fail(cur.error_here("parse.expectedCommaOrBrace").with_param("found", char_text(c)));
  }
  --cur.depth;
  return Value::document(std::move(doc));
}

}  // namespace

// Skips any mix of blanks and comments. An unclosed block comment runs to the end of the text, so
// the caller then finds the end and reports its own error for it.
void Cursor::skip_blanks_slow() {
  while (pos_ < text_.size()) {
    const text::Scalar c = char_at(pos_);
    if (text::is_blank(c.value)) {
      pos_ += c.length;
    } else if (c.value == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      std::size_t close = text_.find("*/", pos_ + 2);
      pos_ = close == std::string_view::npos ? text_.size() : close + 2;
    } else if (c.value == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      std::size_t lf = text_.find('\n', pos_ + 2);
      pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    } else {
      break;
    }
  }
}

AppError Cursor::error_at(std::string code, std::size_t at) const {
  std::size_t line = 1;
  std::size_t col = 1;
  at = std::min(at, text_.size());
  for (std::size_t i = 0; i < at; i += char_at(i).length) {
    if (text_[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  AppError e(std::move(code));
  e.with_param("line", line).with_param("col", col);
  return e;
}

std::string char_text(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// The first character after the blanks decides which reader runs, and that reader starts with the
// cursor still on it. Arrays and objects come back here for each value.
Result<Value> parse_value_at(Cursor& cur) {
  // Asked before every value, nested ones included, so that a long parse can be ended between two
  // values.
  if (cur.stopped()) return fail(AppError("parse.stopped"));
  cur.skip_blanks();
  if (cur.at_end()) return fail(cur.error_here("parse.valueEnd"));
  char32_t c = cur.peek();
  switch (c) {
    case '"':
    case '\'':
      return Value::string(TRY(parse_string_literal(cur)));
    case '+':
    case '-':
    case '.':
      return parse_number(cur);
    case '/':
      return parse_regex_literal(cur);
    case '[':
      return parse_array(cur);
    case '{':
      return parse_object(cur);
    default:
      break;
  }
  if (is_ascii_digit(c)) return parse_number(cur);
  if (starts_identifier(c)) return parse_identifier_value(cur);
  return fail(cur.error_here("parse.unexpectedChar").with_param("char", char_text(c)));
}

// Needs the cursor on the opening quote. Only the same quote closes the string, so 'say "hi"'
// keeps its double quotes without escapes; line breaks are taken as they are.
Result<std::string> parse_string_literal(Cursor& cur) {
  const char32_t quote = cur.peek();
  cur.advance();
  std::string out;
  for (;;) {
    // Copy the run up to the next quote or backslash in one go.
    std::size_t run = cur.pos();
    while (run < cur.size() && cur.byte_at(run) != static_cast<char>(quote) && cur.byte_at(run) != '\\') ++run;
    if (run > cur.pos()) {
      text::append_well_formed(out, cur.slice(cur.pos(), run));
      cur.set_pos(run);
    }
    if (cur.at_end()) return fail(cur.error_here("parse.stringNotClosed"));
    // The run ended at the closing quote or at a backslash, so a character that is not the quote
    // starts an escape. The cursor is then past the backslash, where decode_escape takes over and
    // appends to the text.
    char32_t c = cur.peek();
    cur.advance();
    if (c == quote) return out;
    if (cur.at_end()) return fail(cur.error_here("parse.stringNotClosed"));
    if (escape::decode_escape(cur, out, escape::Dialect::shell) != escape::Fault::none) {
      return fail(cur.error_here("parse.badUnicodeEscape"));
    }
  }
}

// The result is a view into the cursor's text, and it is empty when no word character stands here.
// Callers that need a certain first character must test it themselves.
std::string_view read_identifier(Cursor& cur) {
  std::size_t start = cur.pos();
  while (!cur.at_end() && text::is_word_char(cur.peek())) cur.advance();
  return cur.slice(start, cur.pos());
}

// Skips blanks before the character but not after it, so a caller must skip those itself or call a
// reader that does.
Status expect_char(Cursor& cur, char32_t c) {
  cur.skip_blanks();
  if (cur.at_end()) return fail(cur.error_here("parse.expectedCharEnd").with_param("expected", char_text(c)));
  if (cur.peek() != c) {
    return fail(cur.error_here("parse.expectedChar")
                    .with_param("expected", char_text(c))
                    .with_param("found", char_text(cur.peek())));
  }
  cur.advance();
  return {};
}

// BSON wants regular-expression options in alphabetical order. Sorting first also brings repeats
// together, which std::unique needs: "mim" becomes "im".
Value build_regex(std::string pattern, std::string_view flags) {
  std::string options(flags);
  std::sort(options.begin(), options.end());
  options.erase(std::unique(options.begin(), options.end()), options.end());
  return Value::regex(std::move(pattern), std::move(options));
}

// Reads a constant or a call, with "new" allowed in front. The start stays at "new" when there is
// one, so it covers the whole expression.
Result<Value> parse_identifier_value(Cursor& cur) {
  const std::size_t start = cur.pos();
  std::string_view word = read_identifier(cur);
  if (word == "new") {
    cur.skip_blanks();
    word = read_identifier(cur);
  }
  cur.skip_blanks();
  // The call test comes before the constants, so MinKey() goes to parse_call while a bare MinKey
  // is answered below. Blanks before the bracket are allowed.
  if (!cur.at_end() && cur.peek() == '(') return parse_call(cur, std::string(word), start);
  if (word == "true") return Value::boolean(true);
  if (word == "false") return Value::boolean(false);
  if (word == "null" || word == "undefined") return Value::null();
  if (word == "NaN") return Value::dbl(std::numeric_limits<double>::quiet_NaN());
  if (word == "Infinity") return Value::dbl(std::numeric_limits<double>::infinity());
  if (word == "MinKey") return Value::min_key();
  if (word == "MaxKey") return Value::max_key();
  std::string name(word);
  // The cursor has already passed the word and the blanks after it; going back makes the error
  // point at the word's beginning.
  cur.set_pos(start);
  return fail(cur.error_here("parse.unknownIdentifier").with_param("name", plain_echo(name)));
}

}  // namespace mg::query::detail
