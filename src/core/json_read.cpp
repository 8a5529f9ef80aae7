#include "core/json_read.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/codec.hpp"
#include "core/utf8.hpp"

namespace mg {
namespace {

using Json = mg::Json;

// Builds the value from the parser's events. Each open object or array is a
// frame; a finished one is moved into the frame below it, so nothing is
// ever walked by recursion, and the frames never outnumber the bound.
// The byte at `at` as a reader sees it: itself between backquotes when
// printable ASCII, else its value.
std::string shown_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("`") + c + "`";
  return std::string("byte 0x") + codec::hex_digit(u >> 4) + codec::hex_digit(u);
}

// What a syntax error is, in the program's words, from the parser's own
// message (whose wording names the library and its error numbers), the
// byte where the parser stopped, when known, and whether a word was being
// read there (a letter before it).
std::string syntax_problem(std::string_view message, std::optional<char> stopped_at, bool in_word) {
  struct Kind {
    std::string_view parser_says;
    std::string_view problem;
  };
  static constexpr Kind kKinds[] = {
      {"unexpected end of input", "the text ends before the value does"},
      {"missing closing quote", "the text ends inside a string"},
      {"expected end of input", "more text follows the value"},
      {"control character", "a control character inside a string must be escaped"},
      {"ill-formed UTF-8", "a string is not valid UTF-8"},
      {"must be followed by 4 hex digits", "\\u must be followed by four hexadecimal digits"},
      {"surrogate", "half of a surrogate pair stands alone in a \\u escape"},
      {"after backslash", "a backslash starts no known escape"},
      {"invalid number", "a number is malformed"},
      {"number overflow", "a number is too large"},
      {"invalid BOM", "a byte-order mark is malformed"},
  };
  // The parser takes a NUL between tokens for the end of the text; the text
  // goes on, so the NUL is a byte out of place like any other.
  const bool at_nul = stopped_at && *stopped_at == '\0';
  for (const Kind& kind : kKinds) {
    if (at_nul && kind.parser_says.ends_with("end of input")) continue;
    if (message.find(kind.parser_says) != std::string_view::npos) return std::string(kind.problem);
  }
  // The parser calls a stray character an invalid literal too.
  if (in_word && message.find("invalid literal") != std::string_view::npos) {
    return "a word other than true, false or null";
  }
  return stopped_at ? "unexpected " + shown_byte(*stopped_at) : "unexpected text";
}

// Where the byte at `position` (counted from 1, as the parser counts) lies:
// its line and column when the text is at hand, else its offset from 0.
std::string place_of(std::optional<std::string_view> text, std::size_t position) {
  const std::size_t at = position > 0 ? position - 1 : 0;
  if (!text) return "at byte " + std::to_string(at);
  const std::string_view before = text->substr(0, std::min(at, text->size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t newline = before.rfind('\n');
  const std::string_view line_before = before.substr(newline == std::string_view::npos ? 0 : newline + 1);
  // Columns count characters, as an editor shows them: every byte but the
  // continuation bytes of UTF-8 starts one.
  const auto continuations = std::count_if(line_before.begin(), line_before.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
  return "at line " + std::to_string(line) + " column " +
         std::to_string(line_before.size() - static_cast<std::size_t>(continuations) + 1);
}

// The last byte of the parser's token as it quotes it: control bytes are
// written out as "<U+00XX>".
std::optional<char> last_token_byte(std::string_view token) {
  if (token.empty()) return std::nullopt;
  constexpr std::string_view kOpen = "<U+00";
  if (token.size() >= kOpen.size() + 3 && token.ends_with('>') &&
      token.substr(token.size() - kOpen.size() - 3, kOpen.size()) == kOpen) {
    const std::string_view hex = token.substr(token.size() - 3, 2);
    unsigned value = 0;
    for (char c : hex) {
      const int digit = codec::hex_value(c);
      if (digit < 0) return token.back();
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<char>(value);
  }
  return token.back();
}

// The value of the string whose text between its quotes is `body`, exactly
// as the parser reads it, or nothing where the parser would refuse it (a
// control character, ill-formed UTF-8, a backslash starting no escape, a
// lone surrogate): the parser then reads it itself and says what is wrong.
std::optional<std::string> read_string_body(std::string_view body) {
  std::string out;
  out.reserve(body.size());  // escapes only ever shorten the text
  std::size_t run = 0;       // the start of the bytes not yet copied
  std::size_t i = 0;
  // Four hexadecimal digits at `at`, or nothing.
  auto code_unit = [&body](std::size_t at) -> std::optional<char32_t> {
    if (at + 4 > body.size()) return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int digit = codec::hex_value(body[k]);
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  };
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      ++i;
      continue;
    }
    if (c < 0x20) return std::nullopt;
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t length = utf8_sequence(body, i, bad);
      if (length == 0) return std::nullopt;
      i += length;
      continue;
    }
    out.append(body.substr(run, i - run));
    if (i + 1 >= body.size()) return std::nullopt;
    const char escape = body[i + 1];
    i += 2;
    // The short escapes and what they stand for.
    static constexpr std::string_view kShort = "\"\\/bfnrt";
    static constexpr std::string_view kStandsFor = "\"\\/\b\f\n\r\t";
    if (const std::size_t at = kShort.find(escape); at != std::string_view::npos) {
      out.push_back(kStandsFor[at]);
    } else if (escape == 'u') {
      const auto unit = code_unit(i);
      if (!unit) return std::nullopt;
      i += 4;
      char32_t code = *unit;
      if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (i + 2 > body.size() || body[i] != '\\' || body[i + 1] != 'u') return std::nullopt;
        const auto low = code_unit(i + 2);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        i += 6;
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
      }
      codec::append_utf8(out, code);
    } else {
      return std::nullopt;
    }
    run = i;
  }
  out.append(body.substr(run));
  return out;
}

// The strings of a text in memory are read beside the parser, which sees
// each as empty, and the builder takes their values from here. The parser
// keeps a string twice while it reads it (the value, and the text read, for
// its messages), both grown by doubling, byte by byte: a string of n bytes
// briefly costs up to four times n beside the text it came from. Read
// here, it costs n once, in one allocation, and takes a fraction of the
// time. A string the parser would refuse is left to it, so that every
// fault is found and described as it always was.
struct TakenStrings {
  // The value of the string the parser is reading now.
  std::optional<std::string> pending;
  // Where the parser's count of bytes falls behind the text: by `taken`
  // from the closing quote of the last string taken out (as the parser
  // counts), by `taken_before` up to there. The parser stops at a fault
  // where it reads, past every string but the last.
  std::size_t closing_quote = 0;
  std::size_t taken = 0;
  std::size_t taken_before = 0;
  // Just past the closing quote of the last string the parser has met, in
  // the text: where a large object's members still to come are counted
  // from.
  const char* after_string = nullptr;
  // Where the parser reads in the text now (the input's cursor): a large
  // array's values still to come are counted from there.
  const char* const* reading = nullptr;

  // The position in the text (counted from 1) of the parser's `position`.
  std::size_t in_text(std::size_t position) const {
    return position + (position > closing_quote ? taken : taken_before);
  }

  std::optional<std::string> take() {
    std::optional<std::string> value = std::move(pending);
    pending.reset();
    return value;
  }
};

// The text in memory as the parser reads it, byte by byte, with the bytes
// of each string between its quotes left out (see TakenStrings).
class TextInput {
 public:
  // The parser's name for the type of a byte.
  using char_type = char;  // NOLINT(readability-identifier-naming)

  TextInput(std::string_view text, TakenStrings& strings)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()), strings_(&strings) {
    stop_ = next_quote(begin_);
    strings.reading = &at_;
  }
  // The parser keeps a copy of its own: the cursor read is the newest one's.
  TextInput(const TextInput& other)
      : begin_(other.begin_), at_(other.at_), end_(other.end_), stop_(other.stop_), strings_(other.strings_) {
    strings_->reading = &at_;
  }
  TextInput& operator=(const TextInput&) = delete;
  ~TextInput() {
    if (strings_->reading == &at_) strings_->reading = nullptr;
  }

  std::char_traits<char>::int_type get_character() {
    if (at_ == stop_) [[unlikely]] {
      if (at_ == end_) return std::char_traits<char>::eof();
      return std::char_traits<char>::to_int_type(opening_quote());
    }
    return std::char_traits<char>::to_int_type(*at_++);
  }

 private:
  // The first quote from `from` on (or backslash, with `or_backslash`), or
  // the end. Most strings and most gaps between them are short: eight
  // bytes are looked at together, with no call.
  const char* next_quote(const char* from, bool or_backslash = false) const {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    // The bytes of `word` equal to `byte`, as their high bits; bits above
    // the first may be wrong, the first never is.
    auto equal = [](std::uint64_t word, char byte) {
      const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
      return (x - kOnes) & ~x & kHighs;
    };
    const char* at = from;
    for (; end_ - at >= 8; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t found = equal(word, '"') | (or_backslash ? equal(word, '\\') : 0);
      if (found != 0) return at + std::countr_zero(found) / 8;
    }
    while (at != end_ && *at != '"' && !(or_backslash && *at == '\\')) ++at;
    return at;
  }

  // A string opens at `at_` (outside strings, every quote opens one): find
  // where it closes, as the parser will, and take it out when the parser
  // would read it whole. The parser stops at any fault inside a string, so
  // a string the parser reads past ends where this finds it ending.
  // Returns the opening quote.
  char opening_quote() {
    const char* const quote = at_++;
    const char* const body = at_;
    const char* close = next_quote(body, /*or_backslash=*/true);
    if (close != end_ && *close == '\\') {
      // Past a backslash, a quote after an odd run of backslashes is
      // escaped.
      for (close = next_quote(close + 1); close != end_; close = next_quote(close + 1)) {
        const char* run = close;
        while (run != body && run[-1] == '\\') --run;
        if ((close - run) % 2 == 0) break;
      }
    }
    if (close == end_) {
      stop_ = end_;
      return *quote;
    }
    strings_->after_string = close + 1;
    stop_ = next_quote(close + 1);
    const auto length = static_cast<std::size_t>(close - body);
    if (length == 0) return *quote;
    auto value = read_string_body({body, length});
    if (!value) return *quote;
    strings_->pending = std::move(value);
    strings_->taken_before = strings_->taken;
    strings_->taken += length;
    strings_->closing_quote = static_cast<std::size_t>(close - begin_) - strings_->taken;
    at_ = close;
    return *quote;
  }

  const char* begin_;
  const char* at_;
  const char* end_;
  // The next quote that opens a string, or the end: no byte before it
  // needs a look.
  const char* stop_;
  TakenStrings* strings_;
};

class Builder {
 public:
  Builder(const JsonReadLimits& limits, std::optional<std::string_view> text, TakenStrings* strings = nullptr)
      : limits_(limits), text_(text), strings_(strings) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) {
    std::optional<std::string> taken = take_string();
    if (skipped_ > 0) return tick();
    return put(Json(taken ? std::move(*taken) : std::move(v)));
  }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    std::optional<std::string> taken_key = take_string();
    if (skipped_ > 0) return tick();
    std::string& name = taken_key ? *taken_key : k;
    Frame& top = frames_.back();
    if (limits_.watch != nullptr) {
      const bool repeated = top.value.contains(name);
      if (!limits_.watch->key(frames_.size(), name, repeated)) {
        error_ = limits_.watch->stop_error();
        return false;
      }
    }
    top.key = std::move(name);
    if (top.value.get_ref<const Json::object_t&>().size() == kCountFrom && strings_ != nullptr) {
      auto& members = top.value.get_ref<Json::object_t&>();
      // The member of the key just read, and one after each comma.
      if (auto more = count_ahead(strings_->after_string)) members.reserve(members.size() + 1 + *more);
    }
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    if (strings_ != nullptr) position = strings_->in_text(position);
    if (!error_) {
      // The byte where the parser stopped: from the text when it is at
      // hand, else the last the parser read.
      std::optional<char> stopped_at;
      std::string_view before;
      if (text_ && position > 0 && position <= text_->size()) {
        stopped_at = (*text_)[position - 1];
        before = text_->substr(0, position - 1);
      } else if (!text_ && !token.empty()) {
        stopped_at = last_token_byte(token);
        before = std::string_view(token).substr(0, token.size() - 1);
      }
      const bool in_word = !before.empty() && ascii_lower(before.back()) >= 'a' && ascii_lower(before.back()) <= 'z';
      error_ = json_error("not valid JSON " + place_of(text_, position) + ": " +
                          syntax_problem(e.what(), stopped_at, in_word));
    }
    return false;
  }

  Result<Json> take() {
    if (error_) return fail(std::move(*error_));
    return std::move(root_);
  }

 private:
  struct Frame {
    Json value;
    std::string key;
  };

  // An object or an array with this many members gets room for all it
  // still has, counted ahead in the text, rather than being moved again and
  // again as it grows: each move briefly holds it twice.
  static constexpr std::size_t kCountFrom = 1024;

  // How many values the container being read still has after the cursor
  // `from`: the commas before the bracket that closes it, outside strings
  // and nested values, and no more than the text could hold (a value takes
  // at least two bytes with its comma). A hint only: text that the parser
  // goes on to refuse may make it wrong, never the value read. A container
  // inside one already counted grows as it goes, so that no text is
  // scanned twice.
  std::optional<std::size_t> count_ahead(const char* from) {
    if (!text_ || from == nullptr) return std::nullopt;
    const char* const end = text_->data() + text_->size();
    if (from < counted_to_ || from > end) return std::nullopt;
    std::size_t commas = 0;
    std::size_t depth = 0;
    const char* at = from;
    while (at < end) {
      const char c = *at++;
      if (c == '"') {
        while (at < end && *at != '"') at += *at == '\\' ? 2 : 1;
        ++at;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        ++commas;
      }
    }
    counted_to_ = std::min(at, end);
    const auto room = static_cast<std::size_t>(counted_to_ - from) / 2 + 1;
    return std::min(commas, room);
  }

  // The value of the string just read, when it was taken out (see
  // TakenStrings).
  std::optional<std::string> take_string() {
    if (strings_ == nullptr || !strings_->pending) return std::nullopt;
    return strings_->take();
  }

  // Every 4096 values: the token given stops the read with "job.cancelled",
  // else the one of the call that runs on this thread with "parse.stopped".
  bool tick() {
    if ((++events_ & 0xFFF) != 0) return true;
    if (limits_.cancel != nullptr) {
      if (!limits_.cancel->is_cancelled()) return true;
      error_ = AppError("job.cancelled");
      return false;
    }
    if (thread_cancel_ == nullptr || !thread_cancel_->is_cancelled()) return true;
    error_ = AppError("parse.stopped");
    return false;
  }

  bool put(Json v) {
    if (!tick()) return false;
    if (skipped_ > 0) return true;
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = frames_.back();
    if (limits_.watch != nullptr && !limits_.watch->keep(frames_.size())) {
      top.key.clear();
      return true;
    }
    if (top.value.is_object()) {
      top.value.get_ref<Json::object_t&>()[std::move(top.key)] = std::move(v);
      top.key.clear();
    } else {
      auto& values = top.value.get_ref<Json::array_t&>();
      values.push_back(std::move(v));
      // A value after each comma still to come, and one more: the parser
      // has read past a number's comma to see where the number ends.
      if (values.size() == kCountFrom && strings_ != nullptr && strings_->reading != nullptr) {
        if (auto more = count_ahead(*strings_->reading)) values.reserve(values.size() + 1 + *more);
      }
    }
    return true;
  }

  bool open(Json v) {
    if (skipped_ > 0) {
      ++skipped_;
      return tick();
    }
    if (frames_.size() >= limits_.max_depth) {
      if (limits_.watch != nullptr && limits_.watch->too_deep(frames_.size() + 1)) {
        skipped_ = 1;
        return tick();
      }
      error_ = json_too_deep_error(limits_.max_depth);
      return false;
    }
    frames_.push_back(Frame{std::move(v), std::string()});
    return tick();
  }

  bool close() {
    if (skipped_ > 0) {
      // The outermost skipped value leaves null in its place.
      return --skipped_ == 0 ? put(Json(nullptr)) : tick();
    }
    Json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }

  const JsonReadLimits& limits_;
  std::optional<std::string_view> text_;  // the whole text, when read from memory
  TakenStrings* strings_;                 // from memory only
  std::vector<Frame> frames_;
  Json root_;
  std::optional<AppError> error_;
  std::size_t events_ = 0;
  const CancelToken* thread_cancel_ = ThreadCancel::current();
  // Open values past the bound that are read but not kept.
  std::size_t skipped_ = 0;
  // The end of the text whose members a large object has counted ahead.
  const char* counted_to_ = nullptr;
};

}  // namespace

AppError json_too_deep_error(std::size_t depth) {
  return json_error("nested deeper than " + std::to_string(depth) + " levels");
}

namespace {

// A file read byte by byte for the parser, which notes where the first NUL
// stood: the parser takes a NUL for the end of its input and would stop
// there, content, with the rest of the file unread.
struct FileCursor {
  std::FILE* file;
  int current = EOF;
  std::size_t offset = 0;  // of `current`
  std::optional<std::size_t> first_nul;

  void next() {
    if (current != EOF) ++offset;
    current = std::getc(file);
    if (current == 0 && !first_nul) first_nul = offset;
  }
};

class FileBytes {
 public:
  // The standard's names for an iterator's traits.
  // NOLINTBEGIN(readability-identifier-naming)
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;
  // NOLINTEND(readability-identifier-naming)

  FileBytes() = default;  // the end
  explicit FileBytes(FileCursor& cursor) : cursor_(&cursor) { cursor_->next(); }
  char operator*() const { return static_cast<char>(cursor_->current); }
  FileBytes& operator++() {
    cursor_->next();
    return *this;
  }
  FileBytes operator++(int) {
    FileBytes before = *this;
    cursor_->next();
    return before;
  }
  bool operator==(const FileBytes& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return cursor_ == nullptr || cursor_->current == EOF; }
  FileCursor* cursor_ = nullptr;
};

// The error of a NUL, at `place`, that the parser took for the end of the
// value's text.
AppError nul_after_value(std::string_view place) {
  return json_error("not valid JSON " + std::string(place) + ": more text follows the value (byte 0x00)");
}

// Runs `parse` with `builder`, which receives what it reads.
template <class Parse>
Result<Json> read_with(Builder& builder, Parse parse) {
  try {
    parse();
  } catch (const std::exception& e) {
    return fail(json_error(std::string("not valid JSON: ") + e.what()));
  }
  return builder.take();
}

}  // namespace

Result<Json> read_json(std::string_view text, const JsonReadLimits& limits) {
  TakenStrings strings;
  Builder builder(limits, text, &strings);
  auto read = read_with(builder, [&] {
    nlohmann::detail::parser<Json, TextInput>(TextInput(text, strings)).sax_parse(&builder, /*strict=*/true);
  });
  // A read that ended well ended at the text's end or at a NUL after the
  // value (one anywhere else is an error of its own).
  if (read) {
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      return fail(nul_after_value(place_of(text, nul + 1)));
    }
  }
  return read;
}

Result<Json> read_json(std::FILE* file, const JsonReadLimits& limits) {
  FileCursor cursor{.file = file, .current = EOF, .offset = 0, .first_nul = std::nullopt};
  Builder builder(limits, std::nullopt);
  auto read = read_with(builder, [&] { Json::sax_parse(FileBytes(cursor), FileBytes(), &builder); });
  if (read && cursor.first_nul) return fail(nul_after_value(place_of(std::nullopt, *cursor.first_nul + 1)));
  return read;
}

bool UniqueKeysWatch::counts(std::size_t depth, std::string_view key) const {
  if (rule_.depth && static_cast<std::size_t>(*rule_.depth) != depth) return false;
  if (rule_.keys.empty()) return true;
  for (std::string_view known : rule_.keys) {
    if (known == key) return true;
  }
  return false;
}

bool UniqueKeysWatch::key(std::size_t depth, std::string_view key, bool repeated) {
  if (!repeated || !counts(depth, key)) return true;
  if (!first_) first_ = std::string(key);
  return false;
}

AppError UniqueKeysWatch::stop_error() const { return repeated_key_error(first_.value_or("")); }

AppError repeated_key_error(std::string_view key) { return json_error("duplicate field `" + std::string(key) + "`"); }

Result<Json> parse_json_unique_keys(std::string_view text, UniqueKeys rule, const CancelToken* cancel) {
  UniqueKeysWatch watch(rule);
  return read_json(text, {.cancel = cancel, .watch = &watch});
}

Result<std::string> text_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(json_error("missing field `" + std::string(key) + "`"));
  if (!it->is_string()) return fail(json_error("invalid type for `" + std::string(key) + "`"));
  return it->get<std::string>();
}

}  // namespace mg
