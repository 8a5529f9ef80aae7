#pragma once
// Test documents written in shell syntax ({a: /x/i, n: NumberLong(5)}).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bson/document.hpp"
#include "bson/extended_json.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"

namespace mg::analysis::testing {

inline bson::Document shell(std::string_view text) {
  auto parsed = query::parse_shell_object(text);
  if (!parsed) {
    ADD_FAILURE() << "bad fixture " << text << ": " << parsed.error().to_text();
    return {};
  }
  auto doc = query::to_bson(*parsed);
  if (!doc) {
    ADD_FAILURE() << "bad fixture " << text << ": " << doc.error().to_text();
    return {};
  }
  return std::move(*doc);
}

// Canonical Extended JSON text, so that types take part in comparisons.
inline std::string canonical(bson::DocumentView doc) { return bson::to_json_text(doc, bson::JsonMode::canonical); }
inline std::string canonical_shell(std::string_view text) { return canonical(shell(text)); }

}  // namespace mg::analysis::testing
