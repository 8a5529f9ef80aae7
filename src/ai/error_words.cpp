/*
 * Turns an error into one English message. The built-in rows are unescaped once, on first use,
 * into a map that is never changed or freed afterwards, so lookups share it without a lock. When
 * the error's code is in the map, its text is filled from the parameters, and then the function
 * name, the position and the reason or detail are added around it in that order. A code that is
 * not in the map skips all of this.
 */
#include "ai/error_words.hpp"

#include <charconv>
#include <string_view>

#include "core/codec.hpp"
#include "core/name_table.hpp"

namespace mg::ai {
namespace {

struct Row {
  std::string_view key;
  std::string_view text;
};

constexpr Row kRows[] = {
#include "error_words_en.inc"
};

// A script string literal's content without its escapes.
std::string unescaped(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // A backslash that is the last character has nothing to escape and is kept as it is.
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out += literal[i];
      continue;
    }
    const char next = literal[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 't') {
      out += '\t';
    } else if (unsigned code = 0; next == 'u' && i + 4 < literal.size() &&
                                  std::from_chars(literal.data() + i + 1, literal.data() + i + 5, code, 16).ptr ==
                                      literal.data() + i + 5) {
      codec::append_utf8(out, static_cast<char32_t>(code));
      i += 4;
    } else {
      out += next;
    }
  }
  return out;
}

const NameMap<std::string>& english() {
  static const auto* table = [] {
    auto* out = new NameMap<std::string>();
    for (const auto& row : kRows) out->emplace(row.key, unescaped(row.text));
    return out;
  }();
  return *table;
}

const std::string* text_of(std::string_view key) {
  const auto& table = english();
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// The dictionary's position text of a parse or an import error (a text of
// the dictionary that is no error code of its own).
const std::string* position_text(std::string_view family) { return text_of(std::string(family) + ".at"); }

bool present(const AppError::Params& params, std::string_view name) {
  auto it = params.find(name);
  return it != params.end() && !it->second.empty();
}

// "{name}" placeholders filled from `params`; the form before or after "|"
// chosen by "n" when the text has two.
std::string formatted(std::string_view text, const AppError::Params& params) {
  // With n = "1" the text "{n} row|{n} rows" becomes "1 row", and with n = "3" it becomes "3
  // rows". Without an n the bar stays in the text.
  if (auto n = params.find("n"); n != params.end() && text.find('|') != std::string_view::npos) {
    const auto bar = text.find('|');
    text = n->second == "1" ? text.substr(0, bar) : text.substr(bar + 1);
  }
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find('{', i);
    const auto close = open == std::string_view::npos ? open : text.find('}', open);
    // An opening brace that is never closed ends the search, and the append after the loop copies
    // the rest unchanged.
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (auto it = params.find(name); it != params.end()) {
      out += it->second;
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    // The scan goes on after the placeholder in the source text, so braces inside an inserted
    // value are not expanded again.
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace

std::string error_words(const AppError& error) {
  const std::string* text = text_of(error.code());
  if (text == nullptr) return error.to_text();
  AppError::Params params = error.params();
  const std::string detail = error.detail().value_or("");
  // Set even when empty, so that a text with a {detail} placeholder never shows the placeholder
  // itself.
  params.insert_or_assign("detail", detail);
  std::string message = formatted(*text, params);
  const auto& code = error.code();
  if (present(params, "func")) message = params.at("func") + "(): " + message;
  if (code.starts_with("parse.") && present(params, "line")) {
    if (const auto* at = position_text("parse")) message += " " + formatted(*at, params);
  }
  if (code.starts_with("import.") && present(params, "line") && present(params, "column")) {
    if (const auto* at = position_text("import")) message = formatted(*at, params) + ": " + message;
  }
  // A reason "x" of code "io" is looked up as "io.x". A reason without a text leaves this null,
  // and the detail is used instead.
  const std::string* reason = present(params, "reason") ? text_of(code + "." + params.at("reason")) : nullptr;
  if (reason != nullptr) {
    message += ": " + formatted(*reason, params);
    if (code == "io" && present(params, "path")) message += " (" + params.at("path") + ")";
  } else if (!detail.empty() && text->find("{detail}") == std::string::npos) {
    // Added only when the text has no {detail} of its own, which would otherwise show it twice.
    message += ": " + detail;
  }
  return message;
}

}  // namespace mg::ai
