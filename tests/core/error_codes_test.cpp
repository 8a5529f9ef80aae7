// Holds the list of error codes (core/error_codes.hpp), the sources that use
// them and the interface's error dictionary together: every code written in
// src/ is listed, every listed code is still written somewhere, and each one
// has its text in the four tables of ui/src/i18n/messages/errors.ts.
//
// A code is found in the sources by a light lexer (comments, character
// literals, digit separators and raw strings are skipped as the compiler
// would) and two rules on each string literal:
//   - its place: the first argument of AppError(...), AppError name(...),
//     fail(...), call_fail(...), error_here(...), error_at(...), or the right
//     side of `code() ==` / `code() !=`;
//   - its shape: "family.name" whose family is one of the listed codes'
//     ("parse.expectedChar" handed to a helper, "tools.badName" stored in a
//     record). The analysis findings share "an." with one error code and have
//     a dictionary of their own, so "an." counts only by place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/error_codes.hpp"

namespace mg {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = MG_SOURCE_ROOT;
constexpr std::string_view kListFile = "src/core/error_codes.hpp";
constexpr std::string_view kDictionaryFile = "ui/src/i18n/messages/errors.ts";

// String literals written in the sources that have a code's shape and family
// but are not codes.
const std::set<std::string, std::less<>> kNotCodes = {
    "vault.bin",  // the vault's file name
};

struct Literal {
  std::string text;    // as written, escapes kept
  std::string before;  // the code since the previous string literal, comments left out
  int line = 0;
};

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The string literals of a C++ source.
std::vector<Literal> string_literals(std::string_view src) {
  std::vector<Literal> out;
  std::string before;
  int line = 1;
  std::size_t i = 0;
  auto advance_to = [&](std::size_t end) {
    line += static_cast<int>(std::count(src.begin() + static_cast<std::ptrdiff_t>(i),
                                        src.begin() + static_cast<std::ptrdiff_t>(std::min(end, src.size())), '\n'));
    i = std::min(end, src.size());
  };
  // A quoted literal from its opening quote; returns its text.
  auto quoted = [&](char quote) {
    std::string text;
    std::size_t j = i + 1;
    while (j < src.size() && src[j] != quote && src[j] != '\n') {
      if (src[j] == '\\' && j + 1 < src.size()) text += src[j++];
      text += src[j++];
    }
    advance_to(j + 1);
    return text;
  };
  while (i < src.size()) {
    const char c = src[i];
    if (src.substr(i, 2) == "//") {
      advance_to(src.find('\n', i));
    } else if (src.substr(i, 2) == "/*") {
      const std::size_t end = src.find("*/", i + 2);
      advance_to(end == std::string_view::npos ? end : end + 2);
      before += ' ';
    } else if (std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_') {
      std::size_t j = i;
      while (j < src.size() && ident_char(src[j])) ++j;
      const std::string_view word = src.substr(i, j - i);
      const bool raw = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
      if (raw && j < src.size() && src[j] == '"') {
        const std::size_t open = src.find('(', j);
        const std::string close = ")" + std::string(src.substr(j + 1, open - j - 1)) + "\"";
        const std::size_t end = src.find(close, open);
        const int at = line;
        std::string text(src.substr(open + 1, end - open - 1));
        advance_to(end + close.size());
        out.push_back({std::move(text), std::exchange(before, {}), at});
        continue;
      }
      const bool prefix = word == "u8" || word == "u" || word == "U" || word == "L";
      if (!(prefix && j < src.size() && (src[j] == '"' || src[j] == '\''))) before += word;
      advance_to(j);
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      // A number with its digit separators (100'000).
      std::size_t j = i;
      while (j < src.size() && (ident_char(src[j]) || src[j] == '.' || src[j] == '\'')) ++j;
      before += src.substr(i, j - i);
      advance_to(j);
    } else if (c == '"') {
      const int at = line;
      std::string text = quoted('"');
      out.push_back({std::move(text), std::exchange(before, {}), at});
    } else if (c == '\'') {
      quoted('\'');
      before += "'c'";
    } else {
      before += c;
      advance_to(i + 1);
    }
  }
  return out;
}

bool in_code_place(std::string_view before) {
  static const std::regex place(
      R"((\bAppError(\s+\w+)?\s*[({]|fail\s*\(|\berror_(here|at)\s*\(|\bcode\(\)\s*[!=]=)\s*$)");
  const std::string tail(before.substr(before.size() > 80 ? before.size() - 80 : 0));
  return std::regex_search(tail, place);
}

bool has_code_shape(std::string_view text) {
  static const std::regex shape(R"([a-z]+(\.[a-zA-Z0-9]+)+)");
  return std::regex_match(text.begin(), text.end(), shape);
}

std::set<std::string, std::less<>> families_by_shape() {
  std::set<std::string, std::less<>> out;
  for (std::string_view code : kErrorCodes) {
    if (auto dot = code.find('.'); dot != std::string_view::npos) out.emplace(code.substr(0, dot));
  }
  out.erase("an");
  return out;
}

// The codes written in one source.
std::vector<Literal> codes_in(std::string_view src, const std::set<std::string, std::less<>>& families) {
  std::vector<Literal> out;
  for (Literal& lit : string_literals(src)) {
    bool code = in_code_place(lit.before);
    if (!code && has_code_shape(lit.text) && !kNotCodes.contains(lit.text)) {
      code = families.contains(std::string_view(lit.text).substr(0, lit.text.find('.')));
    }
    if (code) out.push_back(std::move(lit));
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each code found under src/ with the first place that writes it.
std::map<std::string, std::string, std::less<>> codes_in_sources() {
  const auto families = families_by_shape();
  std::map<std::string, std::string, std::less<>> out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string where = fs::relative(file, kRoot).string();
    for (const Literal& lit : codes_in(read_file(file), families)) {
      out.try_emplace(lit.text, where + ":" + std::to_string(lit.line));
    }
  }
  return out;
}

// The keys of each language's table in the error dictionary: the lines
// `  "key":` between `const <lang>` and the closing `};`.
std::map<std::string, std::set<std::string, std::less<>>, std::less<>> dictionary_keys() {
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> out;
  std::istringstream in(read_file(kRoot / kDictionaryFile));
  // A table is an object, or a function that makes it the first time the
  // language is read: `const pt = (): Messages<Key> => ({`.
  static const std::regex table_start(R"(^const (pt|en|es|zh)\b.*=>?\s*\(?\{\s*$)");
  static const std::regex key_line(R"re(^  "([^"\\]+)":)re");
  std::string line;
  std::string lang;
  std::smatch m;
  while (std::getline(in, line)) {
    if (lang.empty()) {
      if (std::regex_match(line, m, table_start)) lang = m[1];
    } else if (line.starts_with("};") || line.starts_with("});")) {
      lang.clear();
    } else if (std::regex_search(line, m, key_line)) {
      out[lang].insert(m[1]);
    }
  }
  return out;
}

TEST(ErrorCodesTest, LexerFindsCodesOnlyInCode) {
  struct Case {
    const char* source;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {R"(return fail("vault.locked");)", {"vault.locked"}},
      {R"(AppError e("keyring"); AppError{"csv"}; return fail(AppError("io"));)", {"keyring", "csv", "io"}},
      {R"(return call_fail("parse.fn.hexId"); return fail(cur.error_here("parse.badHex"));)",
       {"parse.fn.hexId", "parse.badHex"}},
      {R"(if (e.code() == "mongo.command" || e.code() != "other") {})", {"mongo.command", "other"}},
      {R"(out.problem = "tools.badName"; AppError out(x == 1 ? "mongo.duplicateKey" : "mongo.write");)",
       {"tools.badName", "mongo.duplicateKey", "mongo.write"}},
      {"// fail(\"io\") in a comment\n/* AppError(\"json\") */ int x;", {}},
      {R"c(auto t = R"x(fail("io") "vault.locked")x"; f("after");)c", {}},
      {R"(int n = 100'000; char q = '"'; return fail("json");)", {"json"}},
      {R"(g("say \"fail(\"io\")\""); h('\''); fail("csv");)", {"csv"}},
      {R"(if (format == "csv") open("connections.json"); find("an.collscan"); path / "vault.bin";)", {}},
      {R"(fail(AppError("an.badCommand")); U"x"; u8"parse.trailing";)", {"an.badCommand", "parse.trailing"}},
  };
  const auto families = families_by_shape();
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const Literal& lit : codes_in(c.source, families)) found.push_back(lit.text);
    EXPECT_EQ(found, c.codes) << c.source;
  }
  const auto lits = string_literals("a\n/* \n */ \"x\"\nR\"(\n)\" \"y\"");
  ASSERT_EQ(lits.size(), 3u);
  EXPECT_EQ(lits[0].line, 3);
  EXPECT_EQ(lits[2].line, 5);
}

TEST(ErrorCodesTest, ListHasEachCodeOnce) {
  std::set<std::string_view> seen;
  for (std::string_view code : kErrorCodes) {
    EXPECT_TRUE(seen.insert(code).second) << '"' << code << "\" is listed twice in " << kListFile;
  }
}

TEST(ErrorCodesTest, EveryCodeWrittenInTheSourcesIsListedAndEveryListedCodeIsWritten) {
  const auto used = codes_in_sources();
  for (const auto& [code, where] : used) {
    EXPECT_NE(std::ranges::find(kErrorCodes, code), kErrorCodes.end())
        << '"' << code << "\" is used at " << where << " but is not in the list of " << kListFile
        << ": add it there, and its text to each table of " << kDictionaryFile;
  }
  for (std::string_view code : kErrorCodes) {
    EXPECT_TRUE(used.contains(code)) << '"' << code << "\" is in the list of " << kListFile
                                     << " but no source under src/ uses it any more: remove it from the list";
  }
}

TEST(ErrorCodesTest, EveryListedCodeHasItsTextInTheFourDictionaries) {
  const auto tables = dictionary_keys();
  for (const char* lang : {"pt", "en", "es", "zh"}) {
    auto table = tables.find(lang);
    ASSERT_NE(table, tables.end()) << "no table \"" << lang << "\" found in " << kDictionaryFile;
    for (std::string_view code : kErrorCodes) {
      EXPECT_TRUE(table->second.contains(code))
          << '"' << code << "\" of " << kListFile << " has no text in the " << lang << " table of " << kDictionaryFile;
    }
  }
}

// Every reason an "io" error can name is worded in the four languages, and
// every common failure of the system names one of them.
TEST(ErrorCodesTest, EveryIoReasonHasItsTextInTheFourDictionaries) {
  const auto tables = dictionary_keys();
  std::set<std::string_view> seen;
  for (std::string_view reason : kIoReasons) {
    EXPECT_TRUE(seen.insert(reason).second) << '"' << reason << "\" is listed twice in " << kListFile;
  }
  for (const char* lang : {"pt", "en", "es", "zh"}) {
    auto table = tables.find(lang);
    ASSERT_NE(table, tables.end()) << "no table \"" << lang << "\" found in " << kDictionaryFile;
    for (std::string_view reason : kIoReasons) {
      const std::string key = "io." + std::string(reason);
      EXPECT_TRUE(table->second.contains(key))
          << '"' << key << "\" has no text in the " << lang << " table of " << kDictionaryFile;
    }
  }
  for (int err = 1; err < 134; ++err) {
    const AppError error = io_error(std::error_code(err, std::generic_category()));
    auto reason = error.params().find("reason");
    if (reason == error.params().end()) continue;
    EXPECT_NE(std::ranges::find(kIoReasons, reason->second), kIoReasons.end())
        << "errno " << err << " names \"" << reason->second << "\", which is not in kIoReasons";
  }
}

}  // namespace
}  // namespace mg
