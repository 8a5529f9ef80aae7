/*
 * Feeds collations typed in shell syntax through parse_shell_object and then collation_options,
 * and checks the resulting options or the refusal. Each text has to parse first, so a refusal
 * comes from the collation rules and not from the syntax. Accepted options are compared as
 * canonical JSON text, which shows number types as well as values.
 */
#include "data/collation.hpp"

#include <gtest/gtest.h>

#include "query/json_form.hpp"
#include "query/shell_syntax.hpp"
#include "testing.hpp"

namespace mg::data {
namespace {

TEST(Collation, AcceptsCollationsAndKeepsOnlyTheirFields) {
  struct Case {
    const char* typed;
    const char* expected;
  };
  // Fields keep the order typed, here strength before locale, and integers keep their width: 2
  // gives $numberInt, NumberLong(5) gives $numberLong. The unknown `comment` is dropped without an
  // error.
  const Case cases[] = {
      {"{locale: 'fr'}", R"({"locale":"fr"})"},
      {"{strength: 2, locale: 'en', caseLevel: true, comment: 'x'}",
       R"({"strength":{"$numberInt":"2"},"locale":"en","caseLevel":true})"},
      {"{locale: 'de', caseFirst: 'off', alternate: 'shifted', maxVariable: 'space', numericOrdering: false, "
       "normalization: true, backwards: false, strength: NumberLong(5)}",
       R"({"locale":"de","caseFirst":"off","alternate":"shifted","maxVariable":"space","numericOrdering":false,)"
       R"("normalization":true,"backwards":false,"strength":{"$numberLong":"5"}})"},
  };
  for (const Case& c : cases) {
    auto typed = query::parse_shell_object(c.typed);
    ASSERT_OK(typed);
    auto options = collation_options(*typed);
    ASSERT_OK(options);
    EXPECT_EQ(query::to_canonical_json(*options).dump(), c.expected) << c.typed;
  }
}

TEST(Collation, RefusesWhatIsNoCollation) {
  // 2.0 is refused although it is whole, because it is a double; 0 and 6 lie just outside 1 to 5.
  const char* cases[] = {
      "{strength: 1}",                       // no locale
      "{locale: 5}",                         //
      "{locale: 'en', strength: 0}",         //
      "{locale: 'en', strength: 6}",         //
      "{locale: 'en', strength: 2.0}",       //
      "{locale: 'en', caseLevel: 1}",        //
      "{locale: 'en', caseFirst: 'UPPER'}",  //
      "{locale: 'en', alternate: 'x'}",      //
      "{locale: 'en', maxVariable: null}",   //
  };
  for (const char* typed : cases) {
    auto doc = query::parse_shell_object(typed);
    ASSERT_OK(doc);
    auto options = collation_options(*doc);
    EXPECT_ERROR(options, "other");
    // The check above does not end the test, and error() may be read only when there is no value.
    if (!options) {
      EXPECT_TRUE(options.error().detail().has_value()) << typed;
    }
  }
}

TEST(Collation, SaysWhichRuleAStrengthBreaks) {
  struct Case {
    const char* typed;
    const char* detail;
  };
  const Case cases[] = {
      {"{locale: 'en', strength: 99}",
       "invalid collation: `strength` is out of range: 99, must be an integer from 1 to 5"},
      {"{locale: 'en', strength: NumberLong(-1)}",
       "invalid collation: `strength` is out of range: -1, must be an integer from 1 to 5"},
      {"{locale: 'en', strength: '2'}", "invalid collation: `strength` must be an integer from 1 to 5, found String"},
  };
  for (const Case& c : cases) {
    auto doc = query::parse_shell_object(c.typed);
    ASSERT_OK(doc);
    auto options = collation_options(*doc);
    ASSERT_FALSE(options.has_value()) << c.typed;
    // A missing detail becomes an empty string and so fails as a mismatch.
    EXPECT_EQ(options.error().detail().value_or(""), c.detail) << c.typed;
  }
}

}  // namespace
}  // namespace mg::data
