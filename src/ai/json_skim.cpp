/*
 * Walks JSON text by byte offset and hands out views into it. Each skip helper takes an offset and
 * returns the one just past what it skipped, or an error naming the byte where it stopped. The
 * object walk and the array walk use these helpers to step from value to value and check the
 * separators between them themselves. The views point into the caller's text, which has to outlive
 * them.
 */
#include "ai/json_skim.hpp"

#include <string>

#include "core/json_read.hpp"

namespace mg::ai {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The lower-case letters cover true, false, null and the exponent's e. A run such as 1-2x passes
// too and is left to the reader of the span.
bool is_scalar_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

AppError skim_error(std::size_t at, std::string_view what) {
  return json_error("not valid JSON at byte " + std::to_string(at) + ": " + std::string(what));
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// The end of the string that opens at `i` (one past its closing quote).
Result<std::size_t> skip_string(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (static_cast<unsigned char>(c) < 0x20) return fail(skim_error(i, "a control character in a string"));
    if (c == '\\') {
      if (++i == text.size()) break;
      if (std::string_view("\"\\/bfnrtu").find(text[i]) == std::string_view::npos) {
        return fail(skim_error(i, "an unknown escape"));
      }
    }
  }
  return fail(skim_error(text.size(), "a string does not end"));
}

// The end of the value that starts at `i` (after white space). Objects and
// arrays are followed with a stack of the brackets still open.
Result<std::size_t> skip_value(std::string_view text, std::size_t i, const SkimPassed* passed = nullptr) {
  // Holds the closing bracket due for each open one: after [{ it is "]}", so the next closer must
  // be }. Nesting costs one byte a level here instead of a recursive call.
  std::string open;
  i = skip_space(text, i);
  std::size_t next_report = i + kSkimStride;
  // A string or scalar outside brackets ends the loop after one pass, while an opening bracket
  // keeps it running until its partner is found.
  do {
    // Tested only between tokens, so a string longer than the stride delays the report until its
    // end.
    if (passed != nullptr && i >= next_report) {
      (*passed)(i);
      next_report = i + kSkimStride;
    }
    if (i >= text.size()) return fail(skim_error(i, "the text ends inside a value"));
    const char c = text[i];
    if (c == '"') {
      i = TRY(skip_string(text, i));
    } else if (c == '{' || c == '[') {
      open.push_back(c == '{' ? '}' : ']');
      ++i;
    } else if (c == '}' || c == ']') {
      if (open.empty() || open.back() != c) return fail(skim_error(i, "a bracket that closes nothing open"));
      open.pop_back();
      ++i;
    } else if (c == ',' || c == ':' || is_space(c)) {
      // Outside brackets a separator means there is no value, as in {"a":,}. Inside brackets
      // separators are skipped without regard to their order, so [1,,2] gets through to the reader
      // of the span.
      if (open.empty()) return fail(skim_error(i, "a value is missing"));
      ++i;
    } else if (is_scalar_char(c)) {
      while (i < text.size() && is_scalar_char(text[i])) ++i;
    } else {
      return fail(skim_error(i, "an unexpected character"));
    }
  } while (!open.empty());
  return i;
}

}  // namespace

Result<std::vector<MemberSpan>> top_level_members(std::string_view text, const SkimPassed* passed) {
  std::vector<MemberSpan> out;
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') return fail(skim_error(i, "not an object"));
  i = skip_space(text, i + 1);
  if (i < text.size() && text[i] == '}') {
    i = skip_space(text, i + 1);
  } else {
    for (;;) {
      // This also refuses a trailing comma: in {"a":1,} the walk arrives here at the closing
      // brace. The empty object is handled before the loop for the same reason.
      if (i >= text.size() || text[i] != '"') return fail(skim_error(i, "a member name is missing"));
      const std::size_t key_end = TRY(skip_string(text, i));
      const std::string_view key = text.substr(i, key_end - i);
      i = skip_space(text, key_end);
      if (i >= text.size() || text[i] != ':') return fail(skim_error(i, "':' is missing"));
      const std::size_t value_start = skip_space(text, i + 1);
      const std::size_t value_end = TRY(skip_value(text, value_start, passed));
      out.push_back({key, text.substr(value_start, value_end - value_start)});
      i = skip_space(text, value_end);
      if (i < text.size() && text[i] == ',') {
        i = skip_space(text, i + 1);
        continue;
      }
      if (i < text.size() && text[i] == '}') {
        i = skip_space(text, i + 1);
        break;
      }
      return fail(skim_error(i, "',' or '}' is missing"));
    }
  }
  if (i != text.size()) return fail(skim_error(i, "text after the object"));
  return out;
}

Result<std::uint64_t> count_elements(std::string_view text) {
  std::uint64_t count = 0;
  TRY(for_each_element(text, [&count](std::string_view, std::size_t) -> Status {
    ++count;
    return {};
  }));
  return count;
}

Status for_each_element(std::string_view text, const ElementVisit& each, const SkimPassed* passed) {
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '[') return fail(skim_error(i, "not an array"));
  i = skip_space(text, i + 1);
  // An empty array ends here without a visit, so its count is 0.
  if (i < text.size() && text[i] == ']') return {};
  std::size_t next_report = i + kSkimStride;
  for (;;) {
    const std::size_t end = TRY(skip_value(text, i, passed));
    TRY(each(text.substr(i, end - i), i));
    // skip_value starts a new stride for each element, so it reports nothing for small ones. This
    // count runs across elements and covers a long array of them.
    if (passed != nullptr && end >= next_report) {
      (*passed)(end);
      next_report = end + kSkimStride;
    }
    i = skip_space(text, end);
    if (i < text.size() && text[i] == ',') {
      // After a comma another element is required: in [1,] the next skip_value meets the closing
      // bracket with nothing open and fails.
      i = skip_space(text, i + 1);
      continue;
    }
    if (i < text.size() && text[i] == ']') return {};
    return fail(skim_error(i, "',' or ']' is missing"));
  }
}

}  // namespace mg::ai
