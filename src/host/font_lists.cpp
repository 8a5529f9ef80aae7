/*
 * Takes font names that neither the machine nor the text itself provides out of comma-separated
 * family lists, copying everything outside the rewritten lists byte for byte. resolve_font_lists
 * first collects the @font-face names of the whole text, then passes the sheet, or the inside of
 * each <style> element, to resolve_style. That scanner finds the declarations and asks
 * resolved_list about each candidate value, which parses it with read_family_list and read_family.
 * A nullopt from any of these means "leave the value alone", so doubtful input falls through
 * unchanged. Parsed entries are views into the text, which must outlive them.
 */
#include "host/font_lists.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

namespace mg::host {
namespace {

constexpr std::array<std::string_view, 13> kGenericFamilies = {
    "serif", "sans-serif", "cursive",  "fantasy",       "monospace",    "system-ui", "emoji",
    "math",  "fangsong",   "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Changes ASCII letters only, so the copy has the same length and offsets as the input.
// resolve_font_lists relies on this when it cuts the original text at positions found in the
// lowered copy.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Letters, digits, "-", "_" and every byte of a non-ASCII character.
bool is_name_char(char c) {
  // Plain char may be signed; without the cast, bytes of UTF-8 characters would be negative and
  // fail the 0x80 test.
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         u >= 0x80;
}

// The result still points into the caller's buffer, and resolve_style subtracts data pointers to
// find where a list begins.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

struct Family {
  std::string_view written;  // as in the list, quotes included
  std::string name;          // quotes removed, inner blanks made single
  bool generic = false;
};

// One entry of a family list: a quoted name, or names of plain characters
// separated by blanks. nullopt for anything else.
std::optional<Family> read_family(std::string_view written) {
  written = trimmed(written);
  if (written.empty()) return std::nullopt;
  Family family{written, {}, false};
  char first = written.front();
  if (first == '"' || first == '\'') {
    // A lone quote is both first and last character; the size test refuses it before size() - 2
    // could wrap around.
    if (written.size() < 2 || written.back() != first) return std::nullopt;
    std::string_view inner = written.substr(1, written.size() - 2);
    if (inner.find_first_of("\"'\\") != std::string_view::npos || trimmed(inner).empty()) return std::nullopt;
    // A quoted name keeps its blanks as written and is never generic: "serif" in quotes names an
    // ordinary family.
    family.name = std::string(inner);
    return family;
  }
  bool words = false;
  // Joins the words with one blank each, so Fira   Code becomes "Fira Code". For var(--x) the word
  // "var" is read, then "(" starts no word and the entry is refused.
  for (std::size_t i = 0; i < written.size();) {
    if (is_space(written[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < written.size() && is_name_char(written[end])) ++end;
    if (end == i) return std::nullopt;  // a character no plain name has
    if (words) family.name += ' ';
    family.name.append(written.substr(i, end - i));
    words = true;
    i = end;
  }
  family.generic = family.name.find(' ') == std::string::npos && is_generic_family(family.name);
  return family;
}

// The entries of a comma-separated family list, or nullopt when one is not
// a plain family.
std::optional<std::vector<Family>> read_family_list(std::string_view list) {
  std::vector<Family> families;
  std::size_t start = 0;
  char quote = 0;
  // Runs one step past the last character so that the end of the list closes the final entry as a
  // comma would. Commas inside quotes do not split. An empty entry, as in "a,,b", makes
  // read_family fail and with it the whole list.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size()) {
      char c = list[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c != ',') continue;
    } else if (quote != 0) {
      return std::nullopt;
    }
    auto family = read_family(list.substr(start, i - start));
    if (!family) return std::nullopt;
    families.push_back(std::move(*family));
    start = i + 1;
  }
  return families;
}

// The list with the absent families dropped, or nullopt when it stays as it is.
std::optional<std::string> resolved_list(std::string_view list, const std::set<std::string>& declared,
                                         const FamilyInstalled& installed) {
  auto families = read_family_list(list);
  // The generic family required at the end is always kept, so the result can't become empty.
  if (!families || families->size() < 2 || !families->back().generic) return std::nullopt;
  std::string out;
  bool dropped = false;
  for (const auto& family : *families) {
    // Declared names are stored in lower case, hence lowered() here, while installed gets the name
    // in its own case and is asked only when the cheaper tests fail.
    if (family.generic || declared.contains(lowered(family.name)) || installed(family.name)) {
      if (!out.empty()) out += ',';
      out.append(family.written);
    } else {
      dropped = true;
    }
  }
  // Without this, a list that loses nothing would still be respaced, since the entries are joined
  // with bare commas.
  if (!dropped) return std::nullopt;
  return out;
}

// Where a declaration's value ends: the first ";", "}" or "{" outside quotes
// and brackets, or the end. `clean` turns false when a comment or an escape
// lies on the way.
std::size_t value_end(std::string_view text, std::size_t from, bool& clean) {
  // Brackets are counted so that the ";" in url(data:font/woff2;base64,...) does not end the
  // value. A stray ")" is ignored, keeping the depth at zero or above.
  int depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      auto close = text.find(c, i + 1);
      if (close == std::string_view::npos) return text.size();
      i = close;
    } else if (c == '\\') {
      clean = false;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      clean = false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (depth == 0 && (c == ';' || c == '}' || c == '{')) {
      return i;
    }
  }
  return text.size();
}

bool rewrites(std::string_view property) {
  if (equal_ignoring_case(property, "font-family")) return true;
  return property.starts_with("--") && lowered(property).find("font") != std::string::npos;
}

// The families that @font-face rules of `text` declare, in lower case. Read
// loosely: a name too many only keeps a family that could have gone.
std::set<std::string> declared_families(std::string_view text) {
  std::set<std::string> names;
  // Holds the characters that block, value and the parsed families view, so it must live until the
  // names are copied into the set.
  const std::string lower_text = lowered(text);
  for (auto at = lower_text.find("@font-face"); at != std::string::npos; at = lower_text.find("@font-face", at + 1)) {
    auto open = lower_text.find('{', at);
    if (open == std::string::npos) break;
    auto close = lower_text.find('}', open);
    std::string_view block =
        std::string_view(lower_text).substr(open, close == std::string::npos ? std::string::npos : close - open);
    auto property = block.find("font-family");
    if (property == std::string_view::npos) continue;
    auto colon = block.find(':', property);
    if (colon == std::string_view::npos) continue;
    auto end = block.find(';', colon);
    auto value = block.substr(colon + 1, end == std::string_view::npos ? std::string_view::npos : end - colon - 1);
    if (auto families = read_family_list(value)) {
      for (const auto& family : *families) names.insert(family.name);
    }
  }
  return names;
}

// Rewrites the declarations of the style text text[begin, end) into `out`.
void resolve_style(std::string_view text, std::size_t begin, std::size_t end, const std::set<std::string>& declared,
                   const FamilyInstalled& installed, std::string& out) {
  // Cut at the end but not at the beginning, so an index means the same place in style and text,
  // and no search can run past end.
  std::string_view style = text.substr(0, end);
  // Everything before this position is already in out or belongs to a replaced list; it moves only
  // when a list is replaced.
  std::size_t copied = begin;
  bool at_declaration = true;
  std::size_t i = begin;
  while (i < end) {
    char c = style[i];
    // Skipping a comment leaves at_declaration as it was, so a property name right after one is
    // still recognised.
    if (c == '/' && i + 1 < end && style[i + 1] == '*') {
      auto close = style.find("*/", i + 2);
      i = close == std::string_view::npos ? end : close + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      auto close = style.find(c, i + 1);
      i = close == std::string_view::npos ? end : close + 1;
      at_declaration = false;
      continue;
    }
    if (c == '{' || c == ';' || c == '}') {
      at_declaration = true;
      ++i;
      continue;
    }
    if (is_space(c)) {
      ++i;
      continue;
    }
    // In ".note:hover" the dot clears the flag, so "note" is not taken for a property name.
    if (!at_declaration || !is_name_char(c)) {
      at_declaration = false;
      ++i;
      continue;
    }
    std::size_t name_end = i;
    while (name_end < end && is_name_char(style[name_end])) ++name_end;
    std::size_t colon = name_end;
    while (colon < end && is_space(style[colon])) ++colon;
    at_declaration = false;
    if (colon >= end || style[colon] != ':') {
      i = name_end;
      continue;
    }
    bool clean = true;
    std::size_t stop = value_end(style, colon + 1, clean);
    // A value that ends at "{" was a selector ("a:hover {").
    if (clean && stop < end && style[stop] != '{' && rewrites(style.substr(i, name_end - i))) {
      std::string_view value = style.substr(colon + 1, stop - colon - 1);
      // Leaves "!important" out of the list; it stays in the text after the replaced part and is
      // copied later.
      std::string_view list = value.substr(0, value.find('!'));
      if (auto resolved = resolved_list(trimmed(list), declared, installed)) {
        // In "a{font-family: Foo, serif;}" the value starts at 14 and its trimmed list at 15. With
        // Foo absent, text up to 15 is copied, "serif" is appended, and copied becomes 25, the
        // position of the ";".
        std::size_t list_begin = colon + 1 + static_cast<std::size_t>(trimmed(list).data() - value.data());
        out.append(text.substr(copied, list_begin - copied));
        out.append(*resolved);
        copied = list_begin + trimmed(list).size();
      }
    }
    // Stops on the terminator itself, so the next turn sets at_declaration again; after "a:hover
    // {" the declarations inside are then read.
    i = stop;
  }
  out.append(text.substr(copied, end - copied));
}

}  // namespace

bool is_generic_family(std::string_view name) {
  return std::any_of(kGenericFamilies.begin(), kGenericFamilies.end(),
                     [&](std::string_view generic) { return equal_ignoring_case(name, generic); });
}

std::string resolve_font_lists(std::string_view text, StyleText kind, const FamilyInstalled& installed) {
  // Taken from the whole text, even for a page, so a face declared in one <style> element protects
  // its name in the others.
  const std::set<std::string> declared = declared_families(text);
  std::string out;
  out.reserve(text.size());
  if (kind == StyleText::page) {
    // Only the insides of its <style> elements are style text.
    const std::string lower_text = lowered(text);
    std::size_t copied = 0;
    for (auto open = lower_text.find("<style"); open != std::string::npos; open = lower_text.find("<style", open + 1)) {
      auto inside = lower_text.find('>', open);
      if (inside == std::string::npos) break;
      ++inside;
      auto close = lower_text.find("</style", inside);
      // An unclosed element runs to the end of the page; the next search then starts past the end
      // and finds nothing.
      if (close == std::string::npos) close = text.size();
      out.append(text.substr(copied, inside - copied));
      resolve_style(text, inside, close, declared, installed, out);
      copied = close;
      open = close;
    }
    out.append(text.substr(copied));
    return out;
  }
  resolve_style(text, 0, text.size(), declared, installed, out);
  return out;
}

}  // namespace mg::host
